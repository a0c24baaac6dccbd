#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class UIAlertView;

// Receives the button a user pressed on an alert. Main thread.
class UIAlertViewDelegate {
 public:
  virtual ~UIAlertViewDelegate() = default;
  // `alertView:clickedButtonAtIndex:`
  virtual void alertView(UIAlertView& alertView, std::int64_t buttonIndex) = 0;
};

// A modal alert: an optional title and message and a row of buttons. The cancel button, when
// there is one, has index 0 and the other buttons follow in the order given.
//
// A shown alert stays on screen (and alive: the list of visible alerts holds it) until a button
// is pressed. The delegate is not retained. Main thread, except visibleAlerts(), which any
// thread may ask.
class UIAlertView : public std::enable_shared_from_this<UIAlertView> {
 public:
  // `initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles:`
  static std::shared_ptr<UIAlertView> initWithTitle(std::optional<std::string> title,
                                                    std::optional<std::string> message,
                                                    std::weak_ptr<UIAlertViewDelegate> delegate,
                                                    std::optional<std::string> cancelButtonTitle,
                                                    std::vector<std::string> otherButtonTitles);

  UIAlertView(std::optional<std::string> title, std::optional<std::string> message,
              std::weak_ptr<UIAlertViewDelegate> delegate,
              std::optional<std::string> cancelButtonTitle,
              std::vector<std::string> otherButtonTitles);

  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& message() const { return message_; }
  std::shared_ptr<UIAlertViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UIAlertViewDelegate> delegate) { delegate_ = std::move(delegate); }
  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t tag) { tag_ = tag; }

  std::int64_t numberOfButtons() const { return static_cast<std::int64_t>(buttons_.size()); }
  // The title of a button; no value for an index out of range.
  std::optional<std::string> buttonTitleAtIndex(std::int64_t index) const;
  // 0 when there is a cancel button, -1 otherwise.
  std::int64_t cancelButtonIndex() const { return hasCancelButton_ ? 0 : -1; }

  // Puts the alert on screen; showing a visible alert again changes nothing.
  void show();
  bool isVisible() const;

  // What a user's press does: the alert leaves the screen, then its delegate (when it lives)
  // hears `alertView:clickedButtonAtIndex:`. Refused (false) when the alert is not on screen or
  // the index names no button.
  bool clickButtonAtIndex(std::int64_t index);

  // The alerts on screen, oldest first.
  static std::vector<std::shared_ptr<UIAlertView>> visibleAlerts();
  // Takes every alert off the screen without telling any delegate (test tear-down).
  static void removeAllVisibleAlerts();

 private:
  std::optional<std::string> title_;
  std::optional<std::string> message_;
  std::weak_ptr<UIAlertViewDelegate> delegate_;
  std::vector<std::string> buttons_;
  bool hasCancelButton_ = false;
  std::int64_t tag_ = 0;
};

}  // namespace platform
