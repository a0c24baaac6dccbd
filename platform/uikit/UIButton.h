#pragma once

#include <optional>
#include <string>

#include "platform/uikit/UIView.h"

namespace platform {

// A button with a title. Nothing here draws; the title is kept for whoever shows or checks it.
class UIButton : public UIView {
 public:
  using UIView::UIView;

  std::optional<std::string> title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }

 private:
  std::optional<std::string> title_;
};

}  // namespace platform
