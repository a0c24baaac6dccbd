#pragma once

#include <optional>
#include <string>

namespace platform {

constexpr const char* NSUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

// An activity the system hands to the app to continue, such as a universal link that was opened.
struct NSUserActivity {
  std::string activityType = NSUserActivityTypeBrowsingWeb;
  std::optional<std::string> webpageURL;  // absolute address, when the activity has one
};

}  // namespace platform
