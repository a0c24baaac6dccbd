// identity-stub: runs the stand-in identity service until SIGINT or SIGTERM, for the demo and for
// manual runs of the app against it. Prints the environment a client needs and, with --env-file,
// writes it as lines a shell can source.

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include "platform/foundation/StoredFile.h"
#include "testing/identity_stub/IdentityStub.h"
#include "testing/identity_stub/MemberPages.h"

namespace {

void usage() {
  std::cerr << "usage: identity-stub [--port N] [--env-file FILE]\n"
               "  --port N         port on 127.0.0.1 (0, the default, picks a free one)\n"
               "  --env-file FILE  write ORVOID_HOSTS and ORVOID_CA_FILE lines to FILE\n";
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string envFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) {
        usage();
        return 2;
      }
      port = static_cast<int>(value);
    } else if (arg == "--env-file" && i + 1 < argc) {
      envFile = argv[++i];
    } else {
      usage();
      return 2;
    }
  }

  // Block the stop signals before any server thread exists, so that only sigwait() sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  identitystub::IdentityStub stub;
  identitystub::installMemberPages(stub);
  try {
    stub.start(port);
  } catch (const std::exception& error) {
    std::cerr << "identity-stub: " << error.what() << "\n";
    return 1;
  }
  const std::string env =
      "ORVOID_HOSTS=" + stub.hostsOverride() + "\nORVOID_CA_FILE=" + stub.caFile() + "\n";
  // Written whole or not at all, as the app writes its stores: a shell sourcing it never sees half
  // a file, and nothing already at a name the write passes through is written through.
  // A shell reads it, with no limit of ours.
  std::string error;
  if (!envFile.empty() && !platform::writeFileAtomically(
                              envFile, env, std::numeric_limits<std::size_t>::max(), &error)) {
    std::cerr << "identity-stub: cannot write " << envFile << ": " << error << "\n";
    return 1;
  }
  std::cout << env << std::flush;

  int received = 0;
  sigwait(&stopSignals, &received);
  stub.stop();
  return 0;
}
