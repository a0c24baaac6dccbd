#include "platform/foundation/Console.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace platform {
namespace {

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::vector<ConsoleCapture*>& captures() {
  static std::vector<ConsoleCapture*> c;
  return c;
}

}  // namespace

void NSLog(std::string_view line) {
  std::lock_guard lock(registryMutex());
  bool silent = false;
  for (auto* capture : captures()) {
    capture->add(line);
    silent = silent || capture->silent_;
  }
  if (!silent) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

ConsoleCapture::ConsoleCapture(bool silent, std::function<void(std::string_view line)> observer)
    : silent_(silent), observer_(std::move(observer)) {
  std::lock_guard lock(registryMutex());
  captures().push_back(this);
}

ConsoleCapture::~ConsoleCapture() {
  std::lock_guard lock(registryMutex());
  auto& all = captures();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void ConsoleCapture::add(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  if (observer_) observer_(line);
}

std::vector<std::string> ConsoleCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void ConsoleCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

bool ConsoleCapture::contains(std::string_view line) const {
  std::lock_guard lock(mutex_);
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

}  // namespace platform
