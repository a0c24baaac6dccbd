// The system event socket as its clients meet it: served side by side, each request within one
// deadline, undisturbed by signals, and refused when nested too deep. The main loop answers
// every request here ("the app has no delegate": no app runs in this process).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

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
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
        << std::strerror(errno);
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
  std::future<json> ask(const std::string& line) {
    int fd = connectClient();
    return std::async(std::launch::async, [fd, line] {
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
