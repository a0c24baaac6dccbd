#pragma once

#include <exception>
#include <string>
#include <utility>

namespace platform {

// The exception objects that the platform raises and that code may catch by this type: a name
// saying what kind of fault it is and a reason text saying what went wrong.
class NSException : public std::exception {
 public:
  NSException(std::string name, std::string reason)
      : name_(std::move(name)), reason_(std::move(reason)) {}

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string name_;
  std::string reason_;
};

// A value that a call cannot take, such as no value where a collection needs one.
inline constexpr const char* NSInvalidArgumentException = "NSInvalidArgumentException";

}  // namespace platform
