#include "platform/services/DeviceIdentifierStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "platform/foundation/Console.h"
#include "platform/foundation/RegularFile.h"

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

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool makeDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (parentOf(dir) != dir && !makeDirectories(parentOf(dir))) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Temporary file, fsync, rename over the old file, fsync of the folder.
bool writeFileAtomically(const std::string& path, const std::string& data) {
  std::string dir = parentOf(path);
  if (!makeDirectories(dir)) return false;
  std::string temp = path + ".tmp-" + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

// The first line of the file, when it is a UUID. Anything else at the path (a FIFO, a device, a
// file far larger than the 37 bytes we write) counts as a missing copy, which the other one
// restores.
std::optional<std::string> readIdentifierFile(const std::string& path) {
  auto read = readRegularFile(path, 4096);
  if (!read.text) return std::nullopt;
  std::string text = read.text->substr(0, read.text->find('\n'));
  if (!isUUIDText(text)) return std::nullopt;
  return text;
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
  auto fromKeychain = readIdentifierFile(path);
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
    if (!writeFileAtomically(path, id + "\n")) {
      NSLog("DeviceIdentifierStore: cannot write " + path + ": " + std::strerror(errno));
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
