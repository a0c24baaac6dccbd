#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/Geometry.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIResponder.h"

namespace platform {

// A rectangle in the view tree. A view keeps its subviews (strong) and knows its superview (weak).
// Views are created with std::make_shared (the tree links need it).
//
// Threads: a view tree is used on one thread at a time; once it is on screen that is the main
// thread.
class UIView : public UIResponder, public std::enable_shared_from_this<UIView> {
 public:
  explicit UIView(CGRect frame = {});
  ~UIView() override;
  UIView(const UIView&) = delete;
  UIView& operator=(const UIView&) = delete;

  CGRect frame() const { return frame_; }
  void setFrame(CGRect frame) { frame_ = frame; }
  // The frame's size at the origin.
  CGRect bounds() const { return {{0, 0}, frame_.size}; }

  std::shared_ptr<UIColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<UIColor> color) { backgroundColor_ = std::move(color); }

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }
  // Takes the view out of its old superview first; adding a view to itself or to one of its own
  // subviews is refused (it would make a cycle).
  void addSubview(const std::shared_ptr<UIView>& view);
  void removeFromSuperview();
  // Whether this view is `ancestor` or lies anywhere below it.
  bool isDescendantOf(const UIView& ancestor) const;

 private:
  CGRect frame_;
  std::shared_ptr<UIColor> backgroundColor_;
  bool hidden_ = false;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
};

}  // namespace platform
