#include "app/ForcedStop.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// Interrupts a write that would otherwise wait: it returns EINTR, or what it wrote so far.
void interruptWrite(int) {}

// A write to `fd` that is given at most a few milliseconds: a timer signal aimed at this thread,
// with a handler installed without SA_RESTART, interrupts it if it waits. The timer repeats, so a
// signal that comes before the write has begun leaves the next one to interrupt it. Nothing is
// written when the timer cannot be had.
void writeWithinMoments(int fd, const std::string& text) {
  constexpr long kTickNanoseconds = 5'000'000;
  struct sigaction interrupt {};
  interrupt.sa_handler = interruptWrite;
  sigemptyset(&interrupt.sa_mask);
  if (::sigaction(SIGALRM, &interrupt, nullptr) != 0) return;
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  sigevent toThisThread{};
  toThisThread.sigev_notify = SIGEV_THREAD_ID;
  toThisThread.sigev_signo = SIGALRM;
  toThisThread._sigev_un._tid = ::gettid();  // sigev_notify_thread_id, which glibc does not name
  timer_t timer;
  if (::timer_create(CLOCK_MONOTONIC, &toThisThread, &timer) != 0) return;
  const itimerspec every{{0, kTickNanoseconds}, {0, kTickNanoseconds}};
  if (::timer_settime(timer, 0, &every, nullptr) == 0) {
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  }
  ::timer_delete(timer);
}

// Writes `text` to standard error in one write that neither waits (beyond a few milliseconds for a
// terminal of another user) nor takes a lock, or not at all.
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
    return;
  }
  if (S_ISSOCK(info.st_mode)) {
    [[maybe_unused]] ssize_t n =
        ::send(STDERR_FILENO, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  // A pipe, a FIFO, a terminal. Standard error itself is never made non-blocking: every process
  // that shares its open file description would find it so. A line of at most PIPE_BUF bytes goes
  // into a pipe whole or not at all, each way below.
  std::string whole = text;
  if (whole.size() > PIPE_BUF) whole.replace(PIPE_BUF - 4, std::string::npos, "...\n");
  if (S_ISFIFO(info.st_mode)) {
    // A pipe writes the line, or answers EAGAIN when it has no room for it.
    iovec line{whole.data(), whole.size()};
    if (::pwritev2(STDERR_FILENO, &line, 1, -1, RWF_NOWAIT) >= 0) return;
    if (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS) return;
    // An older kernel refuses the flag on pipes: as for a terminal.
  }
  // An open file description of our own, made non-blocking. It cannot be had where standard error
  // belongs to another user (the app under sudo -u or su): then a write held to a few
  // milliseconds.
  const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(fd, whole.data(), whole.size());
    ::close(fd);
    return;
  }
  writeWithinMoments(STDERR_FILENO, whole);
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
