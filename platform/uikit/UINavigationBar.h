#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/uikit/UIBarStyle.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"

namespace platform {

// Keys of a bar's title text attributes.
inline constexpr const char* UITextAttributeTextColor = "UITextAttributeTextColor";
inline constexpr const char* NSForegroundColorAttributeName = "NSForegroundColorAttributeName";

// Text attributes by key. Only colour attributes are kept.
using UITextAttributes = std::map<std::string, std::shared_ptr<UIColor>>;

// The bar at the top of a navigation controller. Its look is kept as state.
class UINavigationBar : public UIView {
 public:
  using UIView::UIView;

  std::shared_ptr<UIColor> tintColor() const { return tintColor_; }
  void setTintColor(std::shared_ptr<UIColor> color) { tintColor_ = std::move(color); }
  std::shared_ptr<UIColor> barTintColor() const { return barTintColor_; }
  void setBarTintColor(std::shared_ptr<UIColor> color) { barTintColor_ = std::move(color); }
  UIBarStyle barStyle() const { return barStyle_; }
  void setBarStyle(UIBarStyle style) { barStyle_ = style; }
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool translucent) { translucent_ = translucent; }
  const UITextAttributes& titleTextAttributes() const { return titleTextAttributes_; }
  void setTitleTextAttributes(UITextAttributes attributes) {
    titleTextAttributes_ = std::move(attributes);
  }

 private:
  std::shared_ptr<UIColor> tintColor_;
  std::shared_ptr<UIColor> barTintColor_;
  UIBarStyle barStyle_ = UIBarStyle::Default;
  bool translucent_ = true;
  UITextAttributes titleTextAttributes_;
};

}  // namespace platform
