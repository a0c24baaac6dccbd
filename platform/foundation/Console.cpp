#include "platform/foundation/Console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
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

// Writes `line` and its newline to standard error in one write, so that what other processes
// write to the same terminal or pipe can come between two lines but never cut one. What the
// kernel does not take at once (a long line, a signal, standard error set non-blocking by another
// process) is written after it, to the end; an error ends the line, as there is nobody to tell:
// a pipe whose reader has gone answers EPIPE (where SIGPIPE is ignored, as the app does), and the
// line is dropped.
void writeLine(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd room{STDERR_FILENO, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return;
    } else if (errno != EINTR) {
      return;
    }
  }
}

}  // namespace

void NSLog(std::string_view line) {
  std::lock_guard lock(registryMutex());
  bool silent = false;
  for (auto* capture : captures()) {
    capture->add(line);
    silent = silent || capture->silent_;
  }
  if (!silent) writeLine(line);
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
