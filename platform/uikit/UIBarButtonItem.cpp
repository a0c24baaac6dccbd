/*
 * Builds bar items through four factories that all use the one constructor and then set the field
 * marking the item's kind: systemItem_, image_ or customView_. tap() is the only path from a
 * user's tap to the action. It checks enabled_, then the action, then the target, and refuses at
 * the first that fails. Because tap calls shared_from_this, an item must be owned by a shared_ptr,
 * as every factory makes it.
 */
#include "platform/uikit/UIBarButtonItem.h"

#include "platform/uikit/UIView.h"

namespace platform {

UIBarButtonItem::UIBarButtonItem(std::string title, UIBarButtonItemStyle style,
                                 std::weak_ptr<void> target, Action action)
    : title_(std::move(title)),
      style_(style),
      target_(std::move(target)),
      action_(std::move(action)) {}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithTitle(std::string title,
                                                                UIBarButtonItemStyle style,
                                                                std::weak_ptr<void> target,
                                                                Action action) {
  return std::make_shared<UIBarButtonItem>(std::move(title), style, std::move(target),
                                           std::move(action));
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithBarButtonSystemItem(
    UIBarButtonSystemItem systemItem, std::weak_ptr<void> target, Action action) {
  // Spaces drop whatever target and action were passed, so a tap on a space always stops at the
  // empty-action check and returns false.
  const bool space = systemItem == UIBarButtonSystemItem::FlexibleSpace ||
                     systemItem == UIBarButtonSystemItem::FixedSpace;
  // Only the Done item gets the Done style; Refresh, for instance, comes out Plain. System items
  // have an empty title.
  auto item = std::make_shared<UIBarButtonItem>(
      std::string(),
      systemItem == UIBarButtonSystemItem::Done ? UIBarButtonItemStyle::Done
                                                : UIBarButtonItemStyle::Plain,
      space ? std::weak_ptr<void>() : std::move(target), space ? Action() : std::move(action));
  item->systemItem_ = systemItem;
  return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithImage(std::shared_ptr<UIImage> image,
                                                                UIBarButtonItemStyle style,
                                                                std::weak_ptr<void> target,
                                                                Action action) {
  auto item =
      std::make_shared<UIBarButtonItem>(std::string(), style, std::move(target), std::move(action));
  item->image_ = std::move(image);
  return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithCustomView(std::shared_ptr<UIView> view) {
  // With no target and an empty action, tapping a custom-view item always returns false.
  auto item = std::make_shared<UIBarButtonItem>(std::string(), UIBarButtonItemStyle::Plain,
                                                std::weak_ptr<void>(), Action());
  item->customView_ = std::move(view);
  return item;
}

bool UIBarButtonItem::tap() {
  if (!enabled_ || !action_) return false;
  // The locked pointer keeps the target alive for the whole call, even if its other owners let go
  // while the action runs. A member-function action still locks its own weak pointer to reach the
  // target.
  auto target = target_.lock();
  if (!target) return false;
  // The action may replace or drop this item; keep it and the action alive for the call.
  auto self = shared_from_this();
  auto action = action_;
  // The action gets the item's own shared_ptr as sender.
  action(self);
  return true;
}

}  // namespace platform
