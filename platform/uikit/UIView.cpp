/*
 * Maintains the view tree. Each view owns its subviews by shared pointer and points back to its
 * superview by weak pointer, so parent and child never keep each other alive. addSubview refuses
 * any link that would close a loop and relinks a view that already has a parent.
 */
#include "platform/uikit/UIView.h"

#include <algorithm>

namespace platform {

UIView::UIView(CGRect frame) : frame_(frame) {}

UIView::~UIView() {
  // Children kept alive elsewhere are left with no superview.
  for (auto& child : subviews_) child->superview_.reset();
}

bool UIView::isDescendantOf(const UIView& ancestor) const {
  for (const UIView* v = this; v != nullptr;) {
    if (v == &ancestor) return true;
    auto parent = v->superview_.lock();
    v = parent.get();
  }
  return false;
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
  // Refuses when this view lies inside `view`'s subtree.
  if (!view || isDescendantOf(*view)) return;
  view->removeFromSuperview();
  view->superview_ = weak_from_this();
  subviews_.push_back(view);
}

void UIView::removeFromSuperview() {
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto& siblings = parent->subviews_;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [this](const std::shared_ptr<UIView>& v) { return v.get() == this; });
  // Keep this view alive until the erase is done, even when the superview held the last reference.
  if (it != siblings.end()) {
    auto keep = *it;
    siblings.erase(it);
  }
}

}  // namespace platform
