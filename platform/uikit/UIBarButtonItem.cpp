#include "platform/uikit/UIBarButtonItem.h"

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

bool UIBarButtonItem::tap() {
  if (!enabled_ || !action_) return false;
  auto target = target_.lock();
  if (!target) return false;
  // The action may replace or drop this item; keep it and the action alive for the call.
  auto self = shared_from_this();
  auto action = action_;
  action(self);
  return true;
}

}  // namespace platform
