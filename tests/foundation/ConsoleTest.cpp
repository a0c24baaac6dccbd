// What NSLog writes to standard error, seen from the other end of what standard error is.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Console.h"

using platform::NSLog;

namespace {

// Points standard error at `fd` while it lives.
class StandardErrorTo {
 public:
  explicit StandardErrorTo(int fd) : saved_(::dup(STDERR_FILENO)) { ::dup2(fd, STDERR_FILENO); }
  ~StandardErrorTo() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StandardErrorTo(const StandardErrorTo&) = delete;
  StandardErrorTo& operator=(const StandardErrorTo&) = delete;

 private:
  int saved_;
};

// Reads a pipe to its end on a thread of its own.
class PipeReader {
 public:
  explicit PipeReader(int fd)
      : thread_([this, fd] {
          char buffer[4096];
          ssize_t n;
          while ((n = ::read(fd, buffer, sizeof(buffer))) != 0) {
            if (n > 0) text_.append(buffer, static_cast<std::size_t>(n));
            if (n < 0 && errno != EINTR) break;
          }
          ::close(fd);
        }) {}
  // Everything read, once the writing ends have all been closed.
  std::string text() {
    thread_.join();
    return text_;
  }

 private:
  std::string text_;
  std::thread thread_;
};

// Each line is one write, its newline included: on a terminal or pipe shared with other
// processes, their output can come between two writes, never within one. A socket that keeps
// each write as a message shows the writes as they were made.
TEST(Console, WritesEachLineWithItsNewlineInOneWrite) {
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
  {
    StandardErrorTo redirected(sockets[0]);
    NSLog("deep link received: links.halvane.example://one");
    NSLog("");
  }
  ::close(sockets[0]);
  std::vector<std::string> writes;
  char buffer[256];
  ssize_t n;
  while ((n = ::recv(sockets[1], buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
    writes.emplace_back(buffer, static_cast<std::size_t>(n));
  }
  ::close(sockets[1]);
  EXPECT_EQ(writes,
            (std::vector<std::string>{"deep link received: links.halvane.example://one\n", "\n"}));
}

// A line the pipe cannot take at once is written in parts, to its end, even when standard error
// does not wait for room (another process set it non-blocking); lines from several threads still
// come out whole, one after the other.
TEST(Console, LongLinesArriveWholeFromEveryThread) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 3;
  constexpr std::size_t kLineBytes = 150000;  // more than a pipe holds
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  PipeReader reader(fds[0]);
  {
    StandardErrorTo redirected(fds[1]);
    ::close(fds[1]);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLinesEach; ++i) NSLog(std::string(kLineBytes, char('a' + t)));
      });
    }
    for (auto& thread : threads) thread.join();
  }
  const std::string text = reader.text();
  EXPECT_EQ(text.size(), kThreads * kLinesEach * (kLineBytes + 1));
  std::vector<int> linesBy(kThreads, 0);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const char by = line.empty() ? '?' : line[0];
    ASSERT_TRUE(by >= 'a' && by < 'a' + kThreads && line == std::string(kLineBytes, by))
        << "a line of " << line.size() << " bytes at byte " << start << " is cut or mixed";
    ++linesBy[by - 'a'];
  }
  EXPECT_EQ(start, text.size());
  EXPECT_EQ(linesBy, std::vector<int>(kThreads, kLinesEach));
}

}  // namespace
