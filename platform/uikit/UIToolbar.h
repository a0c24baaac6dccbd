#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIBarStyle.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"

namespace platform {

// A bar of bar button items, laid out left to right in the order given. Its look is kept as state.
// Main thread once on screen (see UIView).
class UIToolbar : public UIView {
 public:
  using UIView::UIView;

  const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return items_; }
  // The animation flag is taken for the platform's sake; the items change at once.
  void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false) {
    (void)animated;
    items_ = std::move(items);
  }
  UIBarStyle barStyle() const { return barStyle_; }
  void setBarStyle(UIBarStyle style) { barStyle_ = style; }
  std::shared_ptr<UIColor> tintColor() const { return tintColor_; }
  void setTintColor(std::shared_ptr<UIColor> color) { tintColor_ = std::move(color); }

 private:
  std::vector<std::shared_ptr<UIBarButtonItem>> items_;
  UIBarStyle barStyle_ = UIBarStyle::Default;
  std::shared_ptr<UIColor> tintColor_;
};

}  // namespace platform
