// The store file as the app finds it at start-up: the user defaults load it, the SDK reads its
// tokens (decrypting what is there), and the next save writes it again.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "identity_sdk/OrvoIDAuthentication.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NSUserDefaults.h"

// Each input replaces the whole store file, so a run starts from the fuzz bytes and not from what
// the last run saved.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::setUpProcess();
  platform::ConsoleCapture quiet(true);

  auto& defaults = platform::NSUserDefaults::standardUserDefaults();
  const std::string path = defaults.filePath();
  // O_TRUNC keeps a short input from leaving the tail of a longer earlier one behind. A length-0
  // input gives an empty file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fuzzsupport::fail("cannot write the store file");
  // A single write of all bytes. A short write fails the run rather than testing a partly written
  // store.
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    fuzzsupport::fail("cannot write the store file");
  }
  ::close(fd);

  // Without the reload, the defaults would keep serving the store they held before the file was
  // rewritten.
  defaults.reload();
  for (const char* key : {"accessToken1st", "refreshToken1st", "accessToken2st", "refreshToken2st",
                          "username", "hlyrermeuy15221uceHFdiegqi", "QVLanguage"}) {
    (void)OrvoIDAuthentication::getPassForKey(key);
    (void)defaults.objectForKey(key);
  }
  (void)OrvoIDAuthentication::checkHasLogin();
  // The check below requires getAccessToken to return what was stored under "accessToken2st".
  OrvoIDAuthentication::storePass(std::string("fuzz-token"), "accessToken2st");
  if (OrvoIDAuthentication::getAccessToken() != "fuzz-token") {
    fuzzsupport::fail("a stored token did not read back");
  }
  // Dropping the in-memory copy makes the second check read the token from the file that
  // storePass's save wrote.
  defaults.reload();
  if (OrvoIDAuthentication::getAccessToken() != "fuzz-token") {
    fuzzsupport::fail("a saved token did not read back from the file");
  }

  // Clearing and reloading leaves no token or store behind for the next input.
  fuzzsupport::clearDataDirectory();
  defaults.reload();
  return 0;
}
