// A child process for the kill tests of the token store: it signs in with the token exchange and,
// in "sign-out" mode, signs out again, against the stand-in service, round after round, until it
// is killed. The service, its certificate authority and the data directory come from the
// environment (ORVOID_HOSTS, ORVOID_CA_FILE, HALVANE_DATA_DIR).
//
// Usage: token_writer sign-in|sign-out|code FIRST_GENERATION
// Before each exchange it writes "i" to standard output, before each sign-out "o", before each
// code exchange "c" (code mode: parent tokens "PA-g" and "PR-g" in memory, code "C-g"), so that the
// test can aim its kill at that step. Round g sends the parent tokens "PA-g" and "PR-g"; the
// stand-in answers with child tokens made from them and an "expires_in" of g * 1000 seconds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "platform/foundation/RunLoop.h"

namespace {

void signal(char step) {
  while (::write(STDOUT_FILENO, &step, 1) < 0) {
  }
}

// Pumps the main loop until `done` is set; a step that hangs ends the writer.
void await(const bool& done) {
  if (!platform::RunLoop::main().runUntil([&] { return done; }, 10)) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  platform::RunLoop::main().bindToCurrentThread();
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  long long generation = std::atoll(argv[2]);
  auto sdk = OrvoIDAuthentication::sharedInstance();
  sdk->initWithClientID("332", "e3a85f1b0d7c264e9b5fa13c8e07d29f");
  for (;; ++generation) {
    const std::string g = std::to_string(generation);
    bool done = false;
    if (mode == "code") {
      sdk->updateState([&](OrvoIDAuthentication::State& s) {
        s.accessToken1st = "PA-" + g;
        s.refresh1st = "PR-" + g;
      });
      sdk->setFinishedBlock([&] { done = true; });
      sdk->setFailedBlock([&](const nlohmann::json&) { done = true; });
      signal('c');
      sdk->exchangeCodeConsent("C-" + g);
      await(done);
      continue;
    }
    signal('i');
    sdk->getClientCredentialsPofile(
        "PA-" + g, "PR-" + g, [&](const nlohmann::json&) { done = true; },
        [&](const nlohmann::json&) { done = true; });
    await(done);
    if (mode != "sign-out") continue;
    done = false;
    signal('o');
    sdk->logoutSuccess([&] { done = true; }, [&](const nlohmann::json&) { done = true; });
    await(done);
  }
}
