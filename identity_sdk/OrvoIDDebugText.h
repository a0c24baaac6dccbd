#pragma once

#include <mutex>
#include <string>
#include <string_view>

// The SDK's running debug text: labelled request and reply texts appended one after another with
// nothing between them. Thread-safe: appends come from the main thread while a host may read it.
class OrvoIDDebugText {
 public:
  void append(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.append(text);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
  }
  std::string str() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};
