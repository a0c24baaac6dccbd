#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/Geometry.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"

namespace platform {

class UIView;

enum class UIBarButtonItemStyle { Plain, Bordered, Done };

// The platform's standard items: their look is the platform's, so they carry no title or image.
// The two spaces take no taps: a fixed space is as wide as its width, a flexible space shares the
// room left in the bar with the other flexible spaces.
enum class UIBarButtonSystemItem { Done, FlexibleSpace, FixedSpace, Action, Refresh, Stop };

// A button in a navigation bar or a toolbar: a title, an image, a standard item or a view of its
// own. Its action is sent to a target that the item does not retain: once the target has gone, a
// tap does nothing.
class UIBarButtonItem : public std::enable_shared_from_this<UIBarButtonItem> {
 public:
  using Action = std::function<void(const std::shared_ptr<UIBarButtonItem>& sender)>;

  // A member function of the target, called with the item as sender while the target lives.
  template <class T>
  static Action memberAction(const std::shared_ptr<T>& target,
                             void (T::*action)(const std::shared_ptr<UIBarButtonItem>& sender)) {
    std::weak_ptr<T> weakTarget = target;
    return [weakTarget, action](const std::shared_ptr<UIBarButtonItem>& sender) {
      if (auto strong = weakTarget.lock()) ((*strong).*action)(sender);
    };
  }

  // `action` runs on a tap while `target` lives; the target is held strongly for the call.
  static std::shared_ptr<UIBarButtonItem> initWithTitle(std::string title,
                                                        UIBarButtonItemStyle style,
                                                        std::weak_ptr<void> target, Action action);
  // The usual form: a member function of the target, called with the item as sender.
  template <class T>
  static std::shared_ptr<UIBarButtonItem> initWithTitle(
      std::string title, UIBarButtonItemStyle style, const std::shared_ptr<T>& target,
      void (T::*action)(const std::shared_ptr<UIBarButtonItem>& sender)) {
    return initWithTitle(std::move(title), style, std::weak_ptr<void>(target),
                         memberAction(target, action));
  }

  // `initWithBarButtonSystemItem:target:action:`. The spaces take a null target and action. The
  // Done item has the Done style, the others the plain style.
  static std::shared_ptr<UIBarButtonItem> initWithBarButtonSystemItem(
      UIBarButtonSystemItem systemItem, std::weak_ptr<void> target, Action action);
  template <class T>
  static std::shared_ptr<UIBarButtonItem> initWithBarButtonSystemItem(
      UIBarButtonSystemItem systemItem, const std::shared_ptr<T>& target,
      void (T::*action)(const std::shared_ptr<UIBarButtonItem>& sender)) {
    return initWithBarButtonSystemItem(systemItem, std::weak_ptr<void>(target),
                                       memberAction(target, action));
  }

  // `initWithImage:style:target:action:`. The image may be null (a missing image file): the item
  // is then blank but still takes taps.
  static std::shared_ptr<UIBarButtonItem> initWithImage(std::shared_ptr<UIImage> image,
                                                        UIBarButtonItemStyle style,
                                                        std::weak_ptr<void> target, Action action);
  template <class T>
  static std::shared_ptr<UIBarButtonItem> initWithImage(
      std::shared_ptr<UIImage> image, UIBarButtonItemStyle style, const std::shared_ptr<T>& target,
      void (T::*action)(const std::shared_ptr<UIBarButtonItem>& sender)) {
    return initWithImage(std::move(image), style, std::weak_ptr<void>(target),
                         memberAction(target, action));
  }

  // `initWithCustomView:`: the item shows the view (held strongly) and takes no taps itself.
  static std::shared_ptr<UIBarButtonItem> initWithCustomView(std::shared_ptr<UIView> view);

  UIBarButtonItem(std::string title, UIBarButtonItemStyle style, std::weak_ptr<void> target,
                  Action action);

  const std::string& title() const { return title_; }
  UIBarButtonItemStyle style() const { return style_; }
  // The standard item this is, if any.
  std::optional<UIBarButtonSystemItem> systemItem() const { return systemItem_; }
  std::shared_ptr<UIImage> image() const { return image_; }
  UIEdgeInsets imageInsets() const { return imageInsets_; }
  void setImageInsets(UIEdgeInsets insets) { imageInsets_ = insets; }
  // The item's width in points; 0 lets the bar size it.
  double width() const { return width_; }
  void setWidth(double width) { width_ = width; }
  std::shared_ptr<UIView> customView() const { return customView_; }
  void setCustomView(std::shared_ptr<UIView> view) { customView_ = std::move(view); }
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
  std::optional<UIBarButtonSystemItem> systemItem_;
  std::shared_ptr<UIImage> image_;
  UIEdgeInsets imageInsets_;
  double width_ = 0;
  std::shared_ptr<UIView> customView_;
  std::shared_ptr<UIColor> tintColor_;
  bool enabled_ = true;
};

}  // namespace platform
