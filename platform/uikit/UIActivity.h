#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIImage.h"

namespace platform {

class UIActivityViewController;

// A thing a share sheet shares: a text or a URL.
using UIActivityItem = std::variant<std::string, NSURL>;

// A service a share sheet offers for its items. Apps make their own by deriving from it and
// passing them to the sheet as its application activities. Main thread.
//
// The sheet asks canPerformWithActivityItems before it offers the activity; when the user picks
// it, the sheet calls prepareWithActivityItems and then performActivity, which must end (at once
// or later) with activityDidFinish, upon which the sheet goes away.
class UIActivity {
 public:
  virtual ~UIActivity() = default;

  // A name that tells the activity apart from every other one (reverse-domain style).
  virtual std::string activityType() const = 0;
  // What the sheet shows under the activity's icon.
  virtual std::string activityTitle() const = 0;
  virtual std::shared_ptr<UIImage> activityImage() const { return nullptr; }
  virtual bool canPerformWithActivityItems(const std::vector<UIActivityItem>& items) const = 0;
  virtual void prepareWithActivityItems(const std::vector<UIActivityItem>& items) { (void)items; }
  // The base step finishes at once, having done nothing.
  virtual void performActivity() { activityDidFinish(false); }

  // Tells the sheet that presented the activity that it has ended; the sheet dismisses itself.
  void activityDidFinish(bool completed);

 private:
  friend class UIActivityViewController;
  std::weak_ptr<UIActivityViewController> sheet_;
};

}  // namespace platform
