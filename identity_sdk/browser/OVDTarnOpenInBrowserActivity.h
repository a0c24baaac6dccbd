#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIActivity.h"

// A share-sheet activity that opens the shared web address in a browser through the application's
// openURL. The address (the first http or https URL among the items, any case) is handed over
// with its scheme replaced by the browser's own: one scheme for http and one for https. The
// system browser takes http and https as they are; other browsers are known by their URL schemes
// and offered only when the device has them (the application can open their URLs).
class OVDTarnOpenInBrowserActivity : public platform::UIActivity {
 public:
  static constexpr const char* kSystemBrowserType = "org.orvoid.tarn.open-in-browser";
  static constexpr const char* kAltBrowserType = "org.orvoid.tarn.open-in-altbrowser";
  static constexpr const char* kSecondBrowserType = "org.orvoid.tarn.open-in-secondbrowser";

  // The system browser, then the two other browsers ("altbrowser"/"altbrowser-https" and
  // "secondbrowser"/"secondbrowser-https"): the extra activities of the in-app browser's sheet.
  static std::vector<std::shared_ptr<platform::UIActivity>> browserActivities();

  OVDTarnOpenInBrowserActivity(std::string type, std::string title, std::string httpScheme,
                               std::string httpsScheme);

  std::string activityType() const override { return type_; }
  std::string activityTitle() const override { return title_; }
  bool canPerformWithActivityItems(
      const std::vector<platform::UIActivityItem>& items) const override;
  void prepareWithActivityItems(const std::vector<platform::UIActivityItem>& items) override;
  // Opens the prepared address; finishes, completed when it was opened.
  void performActivity() override;

  // The address this browser would open for the items, if any.
  std::optional<platform::NSURL> browserURLFor(
      const std::vector<platform::UIActivityItem>& items) const;

 private:
  std::string type_;
  std::string title_;
  std::string httpScheme_;
  std::string httpsScheme_;
  std::optional<platform::NSURL> prepared_;
};
