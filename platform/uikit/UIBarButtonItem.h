#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/UIColor.h"

namespace platform {

enum class UIBarButtonItemStyle { Plain, Bordered, Done };

// A button in a navigation bar. Its action is sent to a target that the item does not retain:
// once the target has gone, a tap does nothing.
class UIBarButtonItem : public std::enable_shared_from_this<UIBarButtonItem> {
 public:
  using Action = std::function<void(const std::shared_ptr<UIBarButtonItem>& sender)>;

  // `action` runs on a tap while `target` lives; the target is held strongly for the call.
  static std::shared_ptr<UIBarButtonItem> initWithTitle(std::string title,
                                                        UIBarButtonItemStyle style,
                                                        std::weak_ptr<void> target, Action action);
  // The usual form: a member function of the target, called with the item as sender.
  template <class T>
  static std::shared_ptr<UIBarButtonItem> initWithTitle(
      std::string title, UIBarButtonItemStyle style, const std::shared_ptr<T>& target,
      void (T::*action)(const std::shared_ptr<UIBarButtonItem>& sender)) {
    std::weak_ptr<T> weakTarget = target;
    return initWithTitle(std::move(title), style, std::weak_ptr<void>(target),
                         [weakTarget, action](const std::shared_ptr<UIBarButtonItem>& sender) {
                           if (auto strong = weakTarget.lock()) ((*strong).*action)(sender);
                         });
  }

  UIBarButtonItem(std::string title, UIBarButtonItemStyle style, std::weak_ptr<void> target,
                  Action action);

  const std::string& title() const { return title_; }
  UIBarButtonItemStyle style() const { return style_; }
  std::shared_ptr<UIColor> tintColor() const { return tintColor_; }
  void setTintColor(std::shared_ptr<UIColor> color) { tintColor_ = std::move(color); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // Whether the target is still alive.
  bool hasTarget() const { return !target_.expired(); }

  // What a user's tap does: sends the action to the target when the item is enabled and the
  // target lives. Returns whether the action was sent. Main thread.
  bool tap();

 private:
  std::string title_;
  UIBarButtonItemStyle style_;
  std::weak_ptr<void> target_;
  Action action_;
  std::shared_ptr<UIColor> tintColor_;
  bool enabled_ = true;
};

}  // namespace platform
