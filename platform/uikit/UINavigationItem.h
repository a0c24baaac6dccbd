#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/UIBarButtonItem.h"

namespace platform {

// What a view controller shows in the navigation bar while it is on top: title and bar buttons.
class UINavigationItem {
 public:
  std::optional<std::string> title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  std::shared_ptr<UIBarButtonItem> leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item) { left_ = std::move(item); }
  std::shared_ptr<UIBarButtonItem> rightBarButtonItem() const { return right_; }
  void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item) { right_ = std::move(item); }

 private:
  std::optional<std::string> title_;
  std::shared_ptr<UIBarButtonItem> left_;
  std::shared_ptr<UIBarButtonItem> right_;
};

}  // namespace platform
