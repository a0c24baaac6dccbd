// Kill -9 tests of the token store: a writer process signs in (and out, or exchanges
// authorisation codes) over and over, and is
// killed at random moments inside those steps. Every store file left behind must hold one whole
// token set or, after a sign-out, none; and opening the store must leave no temporary copies.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NSUserDefaults.h"
#include "tests/support/ServiceStand.h"
#include "tests/support/TestEnvironment.h"

extern char** environ;

namespace {

using identitystub::RecordedRequest;
using identitystub::StubReply;
using nlohmann::json;

constexpr const char* kExpiryKey = "hlyrermeuy15221uceHFdiegqi";
constexpr int kKills = 300;
constexpr int kLanes = 4;  // writers killed at once, each in a directory of its own

// The generation a token text names ("PA-17" gives 17); -1 when the text is not of that form.
long long generationOf(const std::string& token, const std::string& prefix) {
  if (token.rfind(prefix, 0) != 0) return -1;
  const std::string digits = token.substr(prefix.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(digits);
}

std::vector<std::string> temporaryFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

struct Tally {
  int intact = 0;
  int total = 0;
  int leftTemporaries = 0;  // kills after which opening the store still found a temporary copy
  std::vector<std::string> torn;  // what a few torn files held, for the failure message
};

class TokenStoreKillTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stand_ = new testsupport::ServiceStand();
    auto& stub = stand_->stub();
    // The child tokens name the generation of the parent token that asked for them, and the
    // lifetime is the generation in thousands of seconds, so the stored expiry names it too.
    stub.setDefaultHandler("POST", "/rest/oauth2app/token", [](const RecordedRequest& request) {
      // A code exchange names its generation in the code ("C-17"), a token exchange in the parent
      // token.
      auto form = request.form();
      const long long g = form["grant_type"] == "authorization_code"
                              ? generationOf(form["code"], "C-")
                              : generationOf(form["access_token"], "PA-");
      return StubReply::json({{"access_token", "CA-" + std::to_string(g)},
                              {"refresh_token", "CR-" + std::to_string(g)},
                              {"expires_in", g * 1000}});
    });
    stub.setDefaultHandler("GET", "/profile/me", [](const RecordedRequest&) {
      return StubReply::json({{"code", 200}, {"name", "somchai"}});
    });
  }
  static void TearDownTestSuite() {
    delete stand_;
    stand_ = nullptr;
  }
  void TearDown() override {
    platform::NSUserDefaults::setDataDirectory(testsupport::processDataDir());
  }

  static pid_t startWriter(const std::string& dir, const std::string& mode,
                           long long firstGeneration, int* output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HALVANE_DATA_DIR=", 0) == 0 || entry.rfind("ORVOID_HOSTS=", 0) == 0 ||
          entry.rfind("ORVOID_CA_FILE=", 0) == 0) {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("HALVANE_DATA_DIR=" + dir);
    env.push_back("ORVOID_HOSTS=" + stand_->stub().hostsOverride());
    env.push_back("ORVOID_CA_FILE=" + stand_->stub().caFile());
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string exe = TOKEN_WRITER_EXE;
    std::string generation = std::to_string(firstGeneration);
    std::vector<char*> argv = {exe.data(), const_cast<char*>(mode.c_str()), generation.data(),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    *output = fds[0];
    return pid;
  }

  // Reads the writer's step marks until `step` has been seen `count` times. False when the
  // writer ended or stayed silent for five seconds.
  static bool awaitStep(int output, char step, int count) {
    while (count > 0) {
      pollfd p{output, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
      char mark;
      if (::read(output, &mark, 1) != 1) return false;
      if (mark == step) --count;
    }
    return true;
  }

  // Opens the store the writer left (as the app's next launch does) and judges it.
  static void judge(const std::string& dir, Tally& tally, const std::string& mode) {
    const bool signsOut = mode == "sign-out";
    // Made first, so that coming back to `dir` reads the store there again.
    platform::NSUserDefaults::standardUserDefaults();
    platform::NSUserDefaults::setDataDirectory(dir + "/elsewhere");
    platform::NSUserDefaults::setDataDirectory(dir);
    ++tally.total;
    if (!temporaryFiles(dir).empty()) ++tally.leftTemporaries;
    const std::string a2 = OrvoIDAuthentication::getPassForKey("accessToken2st");
    const std::string r2 = OrvoIDAuthentication::getPassForKey("refreshToken2st");
    const std::string a1 = OrvoIDAuthentication::getPassForKey("accessToken1st");
    const std::string r1 = OrvoIDAuthentication::getPassForKey("refreshToken1st");
    const std::string expiry = OrvoIDAuthentication::getPassForKey(kExpiryKey);
    const long long fromExpiry =
        expiry.empty()
            ? -2
            : std::llround((std::strtod(expiry.c_str(), nullptr) - platform::WallClock::now()) /
                           1000.0);
    const long long g = generationOf(a1, "PA-");
    // The code exchange stores the four tokens and never an expiry.
    const long long expected = mode == "code" ? -2 : g;
    bool whole = g > 0 && generationOf(r1, "PR-") == g && generationOf(a2, "CA-") == g &&
                 generationOf(r2, "CR-") == g && fromExpiry == expected;
    // A sign-out removes the four tokens together and keeps the expiry.
    if (signsOut && a1.empty() && r1.empty() && a2.empty() && r2.empty() && fromExpiry > 0) {
      whole = true;
    }
    if (whole) {
      ++tally.intact;
    } else if (tally.torn.size() < 3) {
      tally.torn.push_back(a2 + " " + r2 + " " + a1 + " " + r1 + " expiry generation " +
                           std::to_string(fromExpiry));
    }
  }

  // Starts a writer, waits until it begins `step` (the second time when its directory holds no
  // set yet), kills it a random time later, and tells whether it got that far.
  static bool killDuringStep(const std::string& dir, const std::string& mode, char step,
                             long long firstGeneration, bool firstInDirectory, int delayMicros) {
    int output = -1;
    const pid_t pid = startWriter(dir, mode, firstGeneration, &output);
    if (pid <= 0) return false;
    const bool reached = awaitStep(output, step, firstInDirectory ? 2 : 1);
    if (reached) std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ::close(output);
    return reached;
  }

  // kKills kills in all, kLanes writers at a time, each killed up to `maxDelayMicros` after it
  // began `step`; every store is judged after each kill.
  static Tally run(const std::string& mode, char step, int maxDelayMicros) {
    Tally tally;
    std::vector<std::unique_ptr<testsupport::TempDir>> dirs;
    for (int lane = 0; lane < kLanes; ++lane) {
      dirs.push_back(std::make_unique<testsupport::TempDir>());
    }
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay(0, maxDelayMicros);
    for (int round = 0; round * kLanes < kKills; ++round) {
      std::vector<std::thread> lanes;
      bool reached[kLanes] = {};
      for (int lane = 0; lane < kLanes; ++lane) {
        const long long generation = 1 + (round * kLanes + lane) * 100000LL;
        lanes.emplace_back([&, lane, generation, wait = delay(random)] {
          reached[lane] =
              killDuringStep(dirs[lane]->path(), mode, step, generation, round == 0, wait);
        });
      }
      for (auto& thread : lanes) thread.join();
      for (int lane = 0; lane < kLanes; ++lane) {
        if (!reached[lane]) {
          ADD_FAILURE() << "the writer " << TOKEN_WRITER_EXE << " did not get to its step " << step;
          return tally;
        }
        judge(dirs[lane]->path(), tally, mode);
      }
    }
    return tally;
  }

  // Kills writers of `mode` inside `step` and expects every store left behind to be whole.
  static void expectEveryStoreWhole(const char* what, const std::string& mode, char step) {
    const Tally tally = run(mode, step, 8000);
    std::printf("%s: %d of %d store files intact; a temporary copy left after opening: %d\n", what,
                tally.intact, tally.total, tally.leftTemporaries);
    EXPECT_EQ(tally.total, kKills);
    EXPECT_EQ(tally.intact, tally.total)
        << "for instance: " << ::testing::PrintToString(tally.torn);
    EXPECT_EQ(tally.leftTemporaries, 0);
  }

  static testsupport::ServiceStand* stand_;
};

testsupport::ServiceStand* TokenStoreKillTest::stand_ = nullptr;

TEST_F(TokenStoreKillTest, AnExchangeKilledAtAnyMomentLeavesTheOldSetOrTheNewOneWhole) {
  expectEveryStoreWhole("sign-in", "sign-in", 'i');
}

TEST_F(TokenStoreKillTest, ACodeExchangeKilledAtAnyMomentLeavesTheOldSetOrTheNewOneWhole) {
  expectEveryStoreWhole("code exchange", "code", 'c');
}

TEST_F(TokenStoreKillTest, ASignOutKilledAtAnyMomentLeavesAllFourTokensOrNone) {
  expectEveryStoreWhole("sign-out", "sign-out", 'o');
}

}  // namespace
