#pragma once

#include <string>

// What the in-app browser tells its delegate when the page navigates to one of the identity
// service's callback addresses ("orvoid://..."). Calls come on the main thread.
//
// Every message is optional. A C++ class cannot be asked which member functions it overrides, so a
// delegate says which messages it answers through respondsTo(); the browser asks before it sends
// a message and sends nothing that is not answered. The default answers none, and the default
// bodies do nothing, so a delegate overrides respondsTo() together with the messages it answers.
class OVDTarnWebViewControllerDelegate {
 public:
  enum class Message { skipRegister, dismissView, registerSuccessFromWeb, forgetPasswordSuccess };

  virtual ~OVDTarnWebViewControllerDelegate() = default;

  virtual bool respondsTo(Message message) const {
    (void)message;
    return false;
  }
  // The page's callback was exactly "user_skip".
  virtual void skipRegister() {}
  // Exactly "forgetpassword_success".
  virtual void dismissView() {}
  // "register_success?<text>": the text.
  virtual void registerSuccessFromWeb(const std::string& text) { (void)text; }
  // "forgetpassword_success?<text>": the text.
  virtual void forgetPasswordSuccess(const std::string& text) { (void)text; }
};
