/*
 * Keeps one process-wide list of the alerts on screen behind one mutex, and uses it to drive each
 * alert's lifetime. show() puts the alert's own shared_ptr on the list, so a shown alert lives on
 * even after the caller drops it. clickButtonAtIndex takes it off the list and only then tells the
 * delegate, while removeAllVisibleAlerts empties the list without telling anyone. An alert must be
 * owned by a shared_ptr before show() or clickButtonAtIndex, since both call shared_from_this.
 */
#include "platform/uikit/UIAlertView.h"

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

// Holds alerts strongly, in the order they were shown, which is the oldest-first order
// visibleAlerts reports.
struct VisibleAlerts {
  std::mutex mutex;
  std::vector<std::shared_ptr<UIAlertView>> alerts;
};

VisibleAlerts& visible() {
  static VisibleAlerts* list = new VisibleAlerts;  // outlives every static that shows an alert
  return *list;
}

}  // namespace

std::shared_ptr<UIAlertView> UIAlertView::initWithTitle(
    std::optional<std::string> title, std::optional<std::string> message,
    std::weak_ptr<UIAlertViewDelegate> delegate, std::optional<std::string> cancelButtonTitle,
    std::vector<std::string> otherButtonTitles) {
  return std::make_shared<UIAlertView>(std::move(title), std::move(message), std::move(delegate),
                                       std::move(cancelButtonTitle), std::move(otherButtonTitles));
}

// The cancel title goes in first so that it gets index 0: cancel "No" with others {"Yes", "Later"}
// gives No=0, Yes=1, Later=2, while with no cancel title Yes=0 and cancelButtonIndex is -1.
UIAlertView::UIAlertView(std::optional<std::string> title, std::optional<std::string> message,
                         std::weak_ptr<UIAlertViewDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(std::move(delegate)) {
  if (cancelButtonTitle) {
    buttons_.push_back(std::move(*cancelButtonTitle));
    hasCancelButton_ = true;
  }
  for (auto& other : otherButtonTitles) buttons_.push_back(std::move(other));
}

std::optional<std::string> UIAlertView::buttonTitleAtIndex(std::int64_t index) const {
  // Negative indexes are turned away before the cast to size_t, where -1 would become a huge
  // index.
  if (index < 0 || index >= numberOfButtons()) return std::nullopt;
  return buttons_[static_cast<std::size_t>(index)];
}

void UIAlertView::show() {
  auto& list = visible();
  std::lock_guard lock(list.mutex);
  auto self = shared_from_this();
  // shared_ptr equality compares the object pointed to, so showing an alert that is already listed
  // adds nothing.
  if (std::find(list.alerts.begin(), list.alerts.end(), self) == list.alerts.end()) {
    list.alerts.push_back(std::move(self));
  }
}

bool UIAlertView::isVisible() const {
  auto& list = visible();
  std::lock_guard lock(list.mutex);
  // Matches by address, so this const method needs no shared_ptr to itself.
  return std::any_of(list.alerts.begin(), list.alerts.end(),
                     [this](const std::shared_ptr<UIAlertView>& a) { return a.get() == this; });
}

bool UIAlertView::clickButtonAtIndex(std::int64_t index) {
  // The range is checked before the list is touched, so a press on a nonexistent button leaves the
  // alert on screen.
  if (index < 0 || index >= numberOfButtons()) return false;
  // Keeps the alert alive through its delegate's answer, once the list has let go of it.
  auto self = shared_from_this();
  {
    auto& list = visible();
    std::lock_guard lock(list.mutex);
    auto found = std::find(list.alerts.begin(), list.alerts.end(), self);
    if (found == list.alerts.end()) return false;
    // The alert leaves the list and the lock is released before the delegate runs: the delegate
    // sees isVisible() false and may call show() or visibleAlerts() without relocking the
    // non-recursive mutex.
    list.alerts.erase(found);
  }
  // With no living delegate the alert is still dismissed and the press still counts as accepted.
  if (auto receiver = delegate_.lock()) receiver->alertView(*this, index);
  return true;
}

std::vector<std::shared_ptr<UIAlertView>> UIAlertView::visibleAlerts() {
  auto& list = visible();
  std::lock_guard lock(list.mutex);
  // Returns a copy, so callers iterate without holding the lock.
  return list.alerts;
}

void UIAlertView::removeAllVisibleAlerts() {
  // Alerts whose last owner was the list are destroyed when this vector goes out of scope, after
  // the mutex has been released.
  std::vector<std::shared_ptr<UIAlertView>> gone;
  {
    auto& list = visible();
    std::lock_guard lock(list.mutex);
    gone.swap(list.alerts);
  }
}

}  // namespace platform
