#pragma once

#include <string>

// Receives the outcome of the modal in-app browser. The modal browser sends these without asking,
// so a delegate answers all three. Main thread.
class OVDTarnModelDelegate {
 public:
  virtual ~OVDTarnModelDelegate() = default;
  // The user skipped registration.
  virtual void skipRegister() = 0;
  // Registration finished; the text the page passed after "register_success" and "?".
  virtual void registerSuccess(const std::string& text) = 0;
  // Password recovery finished; the text the page passed after "forgetpassword_success" and "?".
  virtual void forgetPasswordSuccess(const std::string& text) = 0;
};
