#include "platform/services/DeviceIdentifierStore.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "platform/foundation/Console.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/StoredFile.h"

namespace platform {

namespace {

constexpr const char* kKeychainFolder = "keychain";
constexpr const char* kKeychainFile = "device-identifier";

std::string newUUID() {
  std::random_device random;  // the kernel's random source
  unsigned char bytes[16];
  for (std::size_t i = 0; i < sizeof bytes; i += 4) {
    std::uint32_t word = random();
    std::memcpy(bytes + i, &word, 4);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// What the keychain file came to.
struct KeychainRead {
  std::optional<std::string> identifier;
  // Something is there that holds no identifier (a FIFO, a device, a file past the limit or of
  // other text): set aside before the identifier is written in its place.
  bool unfit = false;
  // Why what is there is left alone, never written over (it could not be opened or read); empty
  // when it may be written.
  std::string leftAlone;
  // The file as opened, when it was (only that one may be copied aside).
  std::optional<struct stat> opened;
};

// The first line of the file, when it is a UUID.
KeychainRead readIdentifierFile(const std::string& path) {
  KeychainRead result;
  auto read = readRegularFile(path, DeviceIdentifierStore::kMaxFileBytes);
  if (read.nothingThere()) return result;
  if (read.error != 0) {
    result.leftAlone = "could not be read: " + read.why;
    return result;
  }
  if (read.info.st_ino != 0) result.opened = read.info;
  if (read.text) {
    std::string text = read.text->substr(0, read.text->find('\n'));
    if (isUUIDText(text)) {
      result.identifier = std::move(text);
      return result;
    }
  }
  result.unfit = true;
  return result;
}

}  // namespace

bool isUUIDText(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

DeviceIdentifierStore& DeviceIdentifierStore::shared() {
  static DeviceIdentifierStore store(NSUserDefaults::standardUserDefaults(), "");
  return store;
}

DeviceIdentifierStore::DeviceIdentifierStore(NSUserDefaults& defaults, std::string dataDirectory)
    : defaults_(defaults), dataDirectory_(std::move(dataDirectory)) {}

std::string DeviceIdentifierStore::keychainPath() const {
  std::string dir = dataDirectory_.empty() ? NSUserDefaults::dataDirectory() : dataDirectory_;
  return dir + "/" + kKeychainFolder + "/" + kKeychainFile;
}

std::string DeviceIdentifierStore::identifier() {
  std::lock_guard lock(mutex_);
  std::string path = keychainPath();
  removeStaleTemporaries(path);
  auto keychain = readIdentifierFile(path);
  std::optional<std::string> fromKeychain = keychain.identifier;
  auto fromDefaults = defaults_.stringForKey(kDefaultsKey);
  if (fromDefaults && !isUUIDText(*fromDefaults)) fromDefaults.reset();

  std::string id;
  if (fromKeychain) {
    id = *fromKeychain;
  } else if (fromDefaults) {
    id = *fromDefaults;
  } else {
    if (unsaved_.empty()) unsaved_ = newUUID();
    id = unsaved_;
  }

  bool stored = true;
  if (!fromKeychain) {
    std::string error;
    if (keychain.unfit) {
      if (auto aside = setAside(path, &error, keychain.opened ? &*keychain.opened : nullptr)) {
        NSLog("DeviceIdentifierStore: " + path + " holds no identifier; " +
              (aside->keptAs.empty() ? "it holds no data to keep" : "kept it as " + aside->keptAs));
      } else {
        keychain.leftAlone = "holds no identifier and could not be moved aside: " + error;
      }
    }
    if (!keychain.leftAlone.empty()) {
      NSLog("DeviceIdentifierStore: " + path + " " + keychain.leftAlone +
            "; it is not written over");
      stored = false;
    } else if (!writeFileAtomically(path, id + "\n", kMaxFileBytes, &error)) {
      NSLog("DeviceIdentifierStore: cannot write " + path + ": " + error);
      stored = false;
    }
  }
  if (fromDefaults != id) {
    defaults_.setObject(id, kDefaultsKey);
    if (!defaults_.synchronize()) stored = false;
  }
  if (stored || fromKeychain || fromDefaults) unsaved_.clear();
  return id;
}

}  // namespace platform
