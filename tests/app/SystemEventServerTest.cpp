// The system event socket as its clients meet it: served side by side, each request within one
// deadline, undisturbed by signals, and refused when nested too deep. The main loop answers
// every request here ("the app has no delegate": no app runs in this process).

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/SystemEventServer.h"
#include "app/SystemEvents.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplication.h"
#include "tests/support/TestEnvironment.h"

using nlohmann::json;
using platform::RunLoop;
using Clock = std::chrono::steady_clock;

namespace {

const json kNoDelegate = {{"error", "the app has no delegate"}};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A blocking connection to the socket at `path`, or -1.
int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    int failure = errno;
    ::close(fd);
    errno = failure;
    return -1;
  }
  return fd;
}

std::size_t openFds() {
  auto entries = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Clients that never send a whole request, connected one after another by a thread of their own:
// idle, dripping a byte of a request now and then, or reconnecting as soon as the server drops
// them. Each connection is kept open (by the crowd) until the crowd goes.
class Crowd {
 public:
  enum class Kind { Idle, Dripping, Reconnecting };

  Crowd(std::string path, Kind kind, int size)
      : path_(std::move(path)), kind_(kind), size_(size), thread_([this] { run(); }) {}
  ~Crowd() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  int connected() const { return connected_; }
  int size() const { return size_; }
  int reconnected() const { return reconnected_; }

 private:
  void pause(double seconds) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping_; });
  }
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void run() {
    while (connected_ < size_ && !stopping()) {
      fds_.push_back(connectTo(path_));
      ++connected_;
    }
    std::size_t dripped = 0;
    while (!stopping()) {
      if (kind_ == Kind::Dripping) {
        // The slow clients themselves: a byte each, ten times a second, never the line's end.
        const std::string text = R"({"kind": "remote", "userInfo": {"padding": ")";
        char c = text[dripped++ % text.size()];
        for (int fd : fds_) ::send(fd, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        pause(0.1);
      } else if (kind_ == Kind::Reconnecting) {
        reconnectDropped();
      } else {
        pause(1);
      }
    }
  }

  // Reads what the server says; one it has dropped is connected again at once.
  void reconnectDropped() {
    std::vector<pollfd> polled;
    for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), 50) <= 0) return;
    for (std::size_t i = 0; i < polled.size() && !stopping(); ++i) {
      if (!polled[i].revents) continue;
      char buffer[512];
      ssize_t n;
      while ((n = ::recv(fds_[i], buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      ::close(fds_[i]);
      fds_[i] = connectTo(path_);
      ++reconnected_;
    }
  }

  std::string path_;
  Kind kind_;
  int size_;
  std::vector<int> fds_;
  std::atomic<int> connected_{0};
  std::atomic<int> reconnected_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

class SystemEventServing : public ::testing::Test {
 protected:
  void SetUp() override { platform::UIApplication::sharedApplication().reset(); }
  void TearDown() override {
    server_.reset();
    RunLoop::main().reset();
  }

  void serve(double requestSeconds) {
    server_ = std::make_unique<SystemEventServer>(path_, requestSeconds);
    ASSERT_TRUE(server_->start());
  }

  int connectClient() const {
    int fd = connectTo(path_);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    return fd;
  }
  static void sendText(int fd, const std::string& text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  // Reads the reply line (blocking; a helper thread's work).
  static json readReply(int fd) {
    std::string in;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') in += c;
    return json::parse(in, nullptr, false);
  }
  // Pumps the main loop (which answers) until the reply has come, or ten seconds passed.
  static json await(std::future<json>& reply) {
    bool ready = RunLoop::main().runUntil(
        [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10);
    return ready ? reply.get() : json("no reply");
  }
  // Connects (waiting, off the main thread, as long as the server keeps it in the listen queue),
  // sends the line and reads the reply.
  std::future<json> ask(const std::string& line) {
    return std::async(std::launch::async, [this, line] {
      int fd = connectClient();
      sendText(fd, line);
      json reply = readReply(fd);
      ::close(fd);
      return reply;
    });
  }

  testsupport::TempDir dir_;
  std::string path_ = dir_.path() + "/" + kSystemEventSocketName;
  std::unique_ptr<SystemEventServer> server_;
};

TEST_F(SystemEventServing, IdleAndSlowClientsDelayNoOneElse) {
  serve(3);
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(connectClient());
  int slow = connectClient();
  sendText(slow, "{\"kind\":");

  auto asked = Clock::now();
  auto reply = ask("{\"kind\": \"remote\"}\n");
  EXPECT_EQ(await(reply), kNoDelegate);
  EXPECT_LT(secondsSince(asked), 1.5) << "served after the idle clients";

  // The idle ones are told their request did not come, once their time is up.
  for (int fd : idle) {
    auto told = std::async(std::launch::async, [fd] { return readReply(fd); });
    EXPECT_EQ(await(told), json({{"error", "the request did not come in time"}}));
    ::close(fd);
  }
  ::close(slow);
}

TEST_F(SystemEventServing, AFullServerDropsTheClientConnectedLongestWithoutARequest) {
  serve(60);
  const std::string request = "{\"kind\": \"remote\"}\n";
  // The oldest, but its request is in the app's hands: the main loop does not run until the end.
  int answering = connectClient();
  sendText(answering, request);
  // Next oldest, with a byte coming after each newer one: the last byte does not make it young.
  int dripping = connectClient();
  sendText(dripping, "{");
  std::vector<int> idle;
  while (idle.size() + 2 < SystemEventServer::kMaxClients) {
    idle.push_back(connectClient());
    sendText(dripping, " ");
  }

  int newcomer = connectClient();
  auto dropped = std::async(std::launch::async, [dripping] { return readReply(dripping); });
  // Waited for without running the main loop, whose answer would free a place.
  ASSERT_EQ(dropped.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the newcomer waits in the listen queue";
  EXPECT_EQ(dropped.get(),
            json({{"error", "the request did not come before another client needed its place"}}));
  char c;
  EXPECT_EQ(::recv(idle.front(), &c, 1, MSG_DONTWAIT), -1) << "an idle client was dropped too";

  sendText(newcomer, request);
  for (int fd : {answering, newcomer}) {
    auto reply = std::async(std::launch::async, [fd] { return readReply(fd); });
    EXPECT_EQ(await(reply), kNoDelegate);
  }
  for (int fd : idle) ::close(fd);
  for (int fd : {answering, dripping, newcomer}) ::close(fd);
}

TEST_F(SystemEventServing, ACrowdOfClientsThatSendNoRequestDelaysNoOneElse) {
  // Five hundred sockets here and up to kMaxClients more in the server.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  const std::size_t fdsBefore = openFds();
  struct Row {
    const char* name;
    Crowd::Kind kind;
    int size;
  };
  for (const Row& row :
       {Row{"100 idle", Crowd::Kind::Idle, 100}, Row{"500 idle", Crowd::Kind::Idle, 500},
        Row{"500 dripping", Crowd::Kind::Dripping, 500},
        Row{"80 reconnecting", Crowd::Kind::Reconnecting, 80}}) {
    SCOPED_TRACE(row.name);
    serve(SystemEventServer::kRequestSeconds);
    {
      Crowd crowd(path_, row.kind, row.size);
      // The server's slots are taken; the rest of the crowd is still coming in.
      const int filling = std::min<int>(row.size, SystemEventServer::kMaxClients);
      ASSERT_TRUE(RunLoop::main().runUntil([&] { return crowd.connected() >= filling; }, 10));
      auto asked = Clock::now();
      auto reply = ask("{\"kind\": \"remote\"}\n");
      EXPECT_EQ(await(reply), kNoDelegate);
      EXPECT_LT(secondsSince(asked), 1.0) << "served after the crowd";

      // The whole crowd has connected and is held open: each request is served all the same.
      EXPECT_TRUE(RunLoop::main().runUntil([&] { return crowd.connected() == crowd.size(); }, 10))
          << "the crowd waits in the listen queue";
      for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        asked = Clock::now();
        reply = ask("{\"kind\": \"remote\"}\n");
        EXPECT_EQ(await(reply), kNoDelegate);
        EXPECT_LT(secondsSince(asked), 1.0) << "served after the crowd";
      }
      if (row.kind == Crowd::Kind::Reconnecting) {
        EXPECT_GT(crowd.reconnected(), 0)
            << "no one was dropped: the crowd did not fill the server";
      }
      // The crowd's own sockets, and no more than the server's slots and a few besides.
      EXPECT_LE(openFds(), fdsBefore + static_cast<std::size_t>(row.size) +
                               SystemEventServer::kMaxClients + 8);
    }
    server_.reset();
  }
}

TEST_F(SystemEventServing, ARequestHasOneDeadlineHoweverOftenItsBytesCome) {
  serve(1);
  int fd = connectClient();
  auto started = Clock::now();
  // A byte every 0.2 s, never idle long, never finishing the line: cut off after its second.
  auto trickle = std::async(std::launch::async, [fd] {
    const std::string text = R"({"kind": "remote", "userInfo": {"padding": ")";
    for (char c : text) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the slow client itself
    }
  });
  auto reply = std::async(std::launch::async, [fd] { return readReply(fd); });
  EXPECT_EQ(await(reply), json({{"error", "the request did not come in time"}}));
  double took = secondsSince(started);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 3.0);
  ::shutdown(fd, SHUT_RDWR);
  trickle.wait();
  ::close(fd);
}

// The server thread, found by the name it gives itself.
pid_t serverThread() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "halvane-events") return static_cast<pid_t>(std::stol(task.path().filename()));
  }
  return -1;
}

TEST_F(SystemEventServing, SignalsLandingOnTheServerInterruptNoRequest) {
  // A handler without SA_RESTART: each signal interrupts the server's waiting call.
  struct sigaction quiet {
  }, before{};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR2, &quiet, &before), 0);
  serve(5);
  pid_t server = -1;
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return (server = serverThread()) > 0; }, 5));

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    int fd = connectClient();
    sendText(fd, R"({"kind": "rem)");
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), server, SIGUSR2), 0);
      RunLoop::main().runFor(0.01);
    }
    sendText(fd, "ote\"}\n");
    auto reply = std::async(std::launch::async, [fd] { return readReply(fd); });
    EXPECT_EQ(await(reply), kNoDelegate);
    ::close(fd);
  }
  server_.reset();
  ::sigaction(SIGUSR2, &before, nullptr);
}

// A client that goes, or stops reading, before its answer is written leaves the server serving
// the next, though SIGPIPE is at its default here: an answer written to a connection that nobody
// reads any more ends nothing.
TEST_F(SystemEventServing, AClientThatGoesBeforeItsAnswerEndsNothing) {
  struct sigaction fatal {
  }, before{};
  fatal.sa_handler = SIG_DFL;
  sigemptyset(&fatal.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &fatal, &before), 0);
  serve(5);
  for (bool closes : {true, false}) {
    SCOPED_TRACE(closes ? "closes" : "shuts its reading side");
    for (int round = 0; round < 5; ++round) {
      int gone = connectClient();
      sendText(gone, "{\"kind\": \"remote\"}\n");
      ::shutdown(gone, SHUT_RD);
      if (closes) ::close(gone);
      // The main loop answers that request, then this one; the server writes both answers.
      auto reply = ask("{\"kind\": \"remote\"}\n");
      EXPECT_EQ(await(reply), kNoDelegate);
      if (!closes) ::close(gone);
    }
  }
  server_.reset();
  ::sigaction(SIGPIPE, &before, nullptr);
}

// A stopping server removes the socket file it made, not one that has taken its place at the path
// since (another server's): that one still takes connections.
TEST_F(SystemEventServing, AStoppingServerLeavesASocketThatReplacedItsOwn) {
  serve(5);
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  SystemEventServer other(path_);
  ASSERT_TRUE(other.start());
  server_.reset();
  auto reply = ask("{\"kind\": \"remote\"}\n");
  EXPECT_EQ(await(reply), kNoDelegate);
  other.stop();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path_)));
}

TEST_F(SystemEventServing, RequestsNestedTooDeepAreRefusedBeforeTheyAreRead) {
  serve(5);
  const json tooDeep = {{"error", "the request nests deeper than 256 levels"}};
  struct Row {
    int arrays;  // the request object and its userInfo are two levels more
    json answer;
  };
  for (const Row& row :
       {Row{200, kNoDelegate}, Row{254, kNoDelegate}, Row{255, tooDeep}, Row{30000, tooDeep}}) {
    SCOPED_TRACE(row.arrays);
    std::string request = R"({"kind": "remote", "userInfo": {"deep": )" +
                          std::string(row.arrays, '[') + std::string(row.arrays, ']') + "}}\n";
    auto reply = ask(request);
    EXPECT_EQ(await(reply), row.answer);
  }
}

// Anything after the request object but blanks (a NUL byte and more, that the parser would take
// for the end) makes the request no JSON object.
TEST_F(SystemEventServing, RequestsWithMoreThanBlanksAfterTheObjectAreRefused) {
  using namespace std::string_literals;
  serve(5);
  const json notAnObject = {{"error", "the request is not a JSON object"}};
  struct Row {
    std::string line;
    json answer;
  };
  for (const Row& row : {Row{"{\"kind\": \"remote\"} \r\n", kNoDelegate},
                         Row{"{\"kind\": \"remote\"}\0\n"s, notAnObject},
                         Row{"{\"kind\": \"remote\"}\0{\"kind\": \"url\"}\n"s, notAnObject}}) {
    SCOPED_TRACE(::testing::PrintToString(row.line));
    auto reply = ask(row.line);
    EXPECT_EQ(await(reply), row.answer);
  }
}

TEST(JSONDepth, CountsArraysAndObjectsButNotBracketsInTexts) {
  struct Row {
    const char* text;
    std::size_t depth;  // deepest nesting
  };
  const Row rows[] = {
      {R"(1)", 0},
      {R"({})", 1},
      {R"({"a": [1, {"b": []}]})", 4},
      {R"({"a": "[[[[{{{{"})", 1},
      {R"({"a": "\"[[[", "b": [[]]})", 3},
      {R"({"a": "\\", "b": [[]]})", 3},
      {R"([[]] [[[]]])", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_TRUE(platform::jsonNestingWithin(row.text, row.depth));
    if (row.depth > 0) {
      EXPECT_FALSE(platform::jsonNestingWithin(row.text, row.depth - 1));
    }
  }
}

}  // namespace
