#include "app/ForcedStop.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/foundation/NSUserDefaults.h"

using namespace platform;

namespace {

// Who writes the user defaults on the way out, and how far they got. Only ever compared and
// exchanged: the forced stop must not wait on a lock that main() may hold while it is stuck.
enum Stage : int {
  kRunning,
  kOrderlySaving,      // main() is writing them
  kOrderlySaved,       // main() has written them
  kOrderlySaveFailed,  // main() tried and failed (it said why on the console)
  kForced,             // the forced stop writes them and ends the process
};
constinit std::atomic<int> stage{kRunning};

// Stays here until the process is ended by the forced stop under way on another thread.
[[noreturn]] void waitToBeEnded() {
  for (;;) ::pause();
}

// Writes `text` to standard error in one write that neither waits nor takes a lock, or not at all.
void writeWithoutWaiting(const std::string& text) {
  // A pipe whose reader has gone answers with EPIPE rather than end the process by SIGPIPE.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) != 0) return;
  if (S_ISREG(info.st_mode)) {
    // A file has room at once; the line goes where the file's writers are at, as any other line.
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
  } else if (S_ISSOCK(info.st_mode)) {
    [[maybe_unused]] ssize_t n =
        ::send(STDERR_FILENO, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } else {
    // A pipe, a FIFO, a terminal: made non-blocking through an open file description of our own,
    // as setting O_NONBLOCK on standard error would change it for every process that shares it.
    // A line of at most PIPE_BUF bytes goes into a pipe whole or not at all.
    const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    std::string whole = text;
    if (whole.size() > PIPE_BUF) whole.replace(PIPE_BUF - 4, std::string::npos, "...\n");
    [[maybe_unused]] ssize_t n = ::write(fd, whole.data(), whole.size());
    ::close(fd);
  }
}

}  // namespace

void beginOrderlySave() {
  int expected = kRunning;
  if (!stage.compare_exchange_strong(expected, kOrderlySaving)) waitToBeEnded();
}

void endOrderlySave(bool written) {
  stage.store(written ? kOrderlySaved : kOrderlySaveFailed);
}

void stopAtOnce(const std::string& why, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  const auto grace = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kForcedSaveGraceSeconds));
  std::string notWritten;  // why the defaults were not written, when they were not
  int expected = kRunning;
  if (stage.compare_exchange_strong(expected, kForced)) {
    if (NSUserDefaults* defaults = NSUserDefaults::standardUserDefaultsIfMade()) {
      const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
      std::string error;
      if (!defaults->synchronizeWithin(std::max(left, kForcedSaveGraceSeconds), &error)) {
        notWritten = error;
      }
    }
  } else if (expected == kForced) {
    waitToBeEnded();
  } else {
    // main() is writing them, or has: its save has the time the forced stop's own would have.
    const auto giveUpAt = std::max(deadline, Clock::now() + grace);
    while (stage.load() == kOrderlySaving && Clock::now() < giveUpAt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int reached = stage.load();
    if (reached == kOrderlySaving) notWritten = "the save under way did not end in time";
    if (reached == kOrderlySaveFailed) notWritten = "the save failed";
  }
  std::string line = "Halvane stopped at once: " + why;
  if (!notWritten.empty()) line += "; the user defaults could not be written (" + notWritten + ")";
  writeWithoutWaiting(line + "\n");
  std::_Exit(1);
}
