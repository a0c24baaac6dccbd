/*
 * Runs a share sheet's application activities. The sheet keeps its items and its non-null
 * activities, offers those whose canPerformWithActivityItems accepts the items, and runs the one
 * picked by type. The running activity holds a weak reference back to the sheet, through which
 * activityDidFinish reaches activityFinished, which ends the run and dismisses the sheet.
 */
#include "platform/uikit/UIActivityViewController.h"

namespace platform {

// An activity that is not running, or whose sheet has gone, reaches no sheet.
void UIActivity::activityDidFinish(bool) {
  if (auto sheet = sheet_.lock()) sheet->activityFinished(*this);
}

std::shared_ptr<UIActivityViewController> UIActivityViewController::initWithActivityItems(
    std::vector<UIActivityItem> activityItems,
    std::vector<std::shared_ptr<UIActivity>> applicationActivities) {
  auto sheet = std::make_shared<UIActivityViewController>();
  sheet->items_ = std::move(activityItems);
  // Null activities are dropped here, so later loops can call through every entry.
  std::erase(applicationActivities, nullptr);
  sheet->activities_ = std::move(applicationActivities);
  return sheet;
}

std::vector<std::shared_ptr<UIActivity>> UIActivityViewController::availableActivities() const {
  std::vector<std::shared_ptr<UIActivity>> offered;
  for (const auto& activity : activities_) {
    if (activity->canPerformWithActivityItems(items_)) offered.push_back(activity);
  }
  return offered;
}

bool UIActivityViewController::selectActivity(const std::string& activityType) {
  // One activity runs at a time, and only while the sheet is presented and not in transition.
  if (running_ || !presentingViewController() || isBeingPresented() || isBeingDismissed()) {
    return false;
  }
  for (const auto& activity : availableActivities()) {
    if (activity->activityType() != activityType) continue;
    // shared_from_this needs the sheet to be owned by a shared_ptr, as initWithActivityItems makes
    // it; sheet_ is set before performActivity so that an immediate activityDidFinish reaches the
    // sheet.
    auto keep = shared_from_this();
    running_ = activity;
    activity->sheet_ = std::static_pointer_cast<UIActivityViewController>(keep);
    activity->prepareWithActivityItems(items_);
    activity->performActivity();
    return true;
  }
  return false;
}

std::optional<std::string> UIActivityViewController::runningActivityType() const {
  if (!running_) return std::nullopt;
  return running_->activityType();
}

void UIActivityViewController::activityFinished(UIActivity& activity) {
  // Only the running activity ends the run, so a second activityDidFinish finds nothing to do.
  if (running_.get() != &activity) return;  // an activity that finished already, or another's
  auto done = std::move(running_);
  running_.reset();
  done->sheet_.reset();
  // The run and back-reference are cleared before dismissal, so the sheet no longer counts as
  // running.
  dismissViewControllerAnimated(true, nullptr);
}

}  // namespace platform
