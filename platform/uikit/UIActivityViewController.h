#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UIActivity.h"
#include "platform/uikit/UIViewController.h"

namespace platform {

// The share sheet: offers the activities that can act on its items and runs the one the user
// picks. This platform has no services of its own to share with, so the sheet offers only the
// application activities it was made with (those that can perform with the items, in the order
// given). Present it modally; it dismisses itself (animated) once the picked activity has finished.
// The sheet holds its items and activities strongly. Main thread.
class UIActivityViewController : public UIViewController {
 public:
  // `initWithActivityItems:applicationActivities:`
  static std::shared_ptr<UIActivityViewController> initWithActivityItems(
      std::vector<UIActivityItem> activityItems,
      std::vector<std::shared_ptr<UIActivity>> applicationActivities);

  const std::vector<UIActivityItem>& activityItems() const { return items_; }
  const std::vector<std::shared_ptr<UIActivity>>& applicationActivities() const {
    return activities_;
  }
  // The activities the sheet offers now.
  std::vector<std::shared_ptr<UIActivity>> availableActivities() const;

  // A user's pick of the offered activity of that type: prepared with the items, then performed.
  // Refused (false) when the sheet is not on screen, is coming or going, another pick is running,
  // or no offered activity has that type.
  bool selectActivity(const std::string& activityType);
  // The type of the activity picked and not yet finished, if any.
  std::optional<std::string> runningActivityType() const;

 private:
  friend class UIActivity;
  void activityFinished(UIActivity& activity);

  std::vector<UIActivityItem> items_;
  std::vector<std::shared_ptr<UIActivity>> activities_;
  std::shared_ptr<UIActivity> running_;
};

}  // namespace platform
