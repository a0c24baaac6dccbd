#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/NSUserDefaults.h"

namespace platform {

// One stable identifier for this installation, as UUID text (upper-case, random when first made).
//
// It is kept twice so that losing one copy does not change it: in the user defaults under
// "DeviceIdentifier", and in the file "keychain/device-identifier" of the data directory, which
// stands in for the keychain. The file wins when both are present and differ; a copy that is
// missing or not a UUID is rewritten from the other. Writes are atomic (writeFileAtomically() of
// StoredFile.h: a temporary file of its own, made exclusively, fsync, rename, directory fsync), the
// file mode 0600. Nothing the file holds is lost: something there that holds no identifier (a
// FIFO, a device, a file past kMaxFileBytes or of other text) is first set aside, renamed to
// "device-identifier.corrupt-<unix time>" (linked or copied there where the file system refuses a
// rename that replaces nothing: setAside() of StoredFile.h); a file that is there but cannot be
// opened or read (no access, a loop of links, no descriptor left, a lease, an I/O error), or cannot
// be set aside (a directory), is left as it is and never written over: meanwhile the identifier
// comes from the defaults (or is made, and kept there). Thread-safe.
class DeviceIdentifierStore {
 public:
  static constexpr const char* kDefaultsKey = "DeviceIdentifier";
  // The largest keychain file read, and written: it holds one line of 37 bytes.
  static constexpr std::size_t kMaxFileBytes = 4096;

  // The store over the standard user defaults and the process's data directory (both looked up
  // on each call, so a change of data directory is followed).
  static DeviceIdentifierStore& shared();

  // An empty `dataDirectory` means the process's data directory at the time of each call.
  DeviceIdentifierStore(NSUserDefaults& defaults, std::string dataDirectory);

  // The identifier; made and stored on first use. Never empty: when storing fails the identifier
  // is still returned (and the failure logged), and the next call tries to store it again.
  std::string identifier();

 private:
  std::string keychainPath() const;

  std::mutex mutex_;
  NSUserDefaults& defaults_;
  std::string dataDirectory_;
  std::string unsaved_;  // made but not yet stored anywhere
};

// Whether the text is a UUID in its 8-4-4-4-12 hex form.
bool isUUIDText(const std::string& text);

}  // namespace platform
