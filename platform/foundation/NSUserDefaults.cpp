#include "platform/foundation/NSUserDefaults.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/foundation/Console.h"
#include "platform/foundation/JSONLimits.h"
#include "platform/foundation/RegularFile.h"

namespace platform {
namespace {

constexpr const char* kFileName = "user-defaults.json";
constexpr const char* kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporarySuffixLength = 6;  // the XXXXXX that mkostemp fills in

std::mutex& directoryMutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& directoryOverride() {
  static std::optional<std::string> dir;
  return dir;
}

std::string nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string homeDirectory() {
  std::string home = nonEmptyEnv("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

std::string parentDirectory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string errorText() {
  return std::strerror(errno);
}

// Creates the directory and any missing parents with mode 0700: the defaults hold tokens, so no
// other user may list or open them.
bool makeDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = parentDirectory(dir);
  if (parent != dir && !makeDirectories(parent)) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool fsyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Makes the temporary file for a save and locks it for as long as it stays open, so that the
// clean-up of stale copies leaves it alone. A file that such a clean-up removed between its
// creation and the lock is given up for a new one. -1 with errno set on failure.
int createLockedTemporary(std::string* tempPath, const std::string& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    *tempPath = path + kTemporaryInfix + std::string(kTemporarySuffixLength, 'X');
    const int fd = mkostemp(tempPath->data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0) return -1;
    struct stat st {};
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    const int saved = errno;
    ::close(fd);
    if (locked != 0) {
      ::unlink(tempPath->c_str());
      errno = saved;
      return -1;
    }
  }
  errno = EAGAIN;
  return -1;
}

// Writes the file so that a crash at any moment leaves either the old or the new contents. The
// temporary file stays open, and so locked, until it has taken the old file's place.
bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error) {
  const std::string dir = parentDirectory(path);
  if (!makeDirectories(dir)) {
    *error = "cannot create " + dir + ": " + errorText();
    return false;
  }
  std::string tempPath;
  const int fd = createLockedTemporary(&tempPath, path);
  if (fd < 0) {
    *error = "cannot create a temporary file in " + dir + ": " + errorText();
    return false;
  }
  const bool written = fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  if (!written) {
    *error = "cannot write " + tempPath + ": " + errorText();
    ::unlink(tempPath.c_str());
    ::close(fd);
    return false;
  }
  if (::rename(tempPath.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path + ": " + errorText();
    ::unlink(tempPath.c_str());
    ::close(fd);
    return false;
  }
  const bool closed = ::close(fd) == 0;
  if (!closed || !fsyncDirectory(dir)) {
    *error = (closed ? "cannot flush " + dir : "cannot close " + path) + ": " + errorText();
    return false;
  }
  return true;
}

// Whether `name` is one of the save's temporary files for the file named `base`.
bool isTemporaryName(const std::string& name, const std::string& base) {
  const std::string prefix = base + kTemporaryInfix;
  if (name.size() != prefix.size() + kTemporarySuffixLength || name.rfind(prefix, 0) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char ch = name[i];
    const bool alnum =
        (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Removes the temporary files that saves of `path` left behind when their process died. A file
// that a live writer holds locked is skipped; a removed one is unlinked while we hold its lock, so
// a writer that locks it after us sees it gone and takes another.
void removeStaleTemporaries(const std::string& path) {
  const std::string dir = parentDirectory(path);
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(listing)) {
    if (isTemporaryName(entry->d_name, base)) candidates.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  bool removed = false;
  for (const std::string& name : candidates) {
    const std::string candidate = dir + "/" + name;
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(candidate.c_str(), &named) == 0 &&
        named.st_ino == opened.st_ino && named.st_dev == opened.st_dev &&
        ::unlink(candidate.c_str()) == 0) {
      removed = true;
    }
    ::close(fd);
  }
  if (removed) fsyncDirectory(dir);
}

// The file's text for `values`, as every save writes it.
std::string storeText(const nlohmann::json& values) {
  return values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Saves `text` as the file at `path`; says on the console why not when it cannot.
bool saveStore(const std::string& path, const std::string& text) {
  std::string error;
  if (writeFileAtomically(path, text, &error)) return true;
  NSLog("NSUserDefaults: could not save " + path + ": " + error);
  return false;
}

// Moves an unreadable file out of the way under a name no earlier corrupt file holds, so that
// nothing the user had is overwritten, neither by the next save nor by a later corrupt file.
std::optional<std::string> keepAside(const std::string& path) {
  const std::string base = path + ".corrupt-" + std::to_string(std::time(nullptr));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    if (::link(path.c_str(), aside.c_str()) == 0) {
      ::unlink(path.c_str());
      fsyncDirectory(parentDirectory(path));
      return aside;
    }
    if (errno != EEXIST) break;
  }
  return std::nullopt;
}

// Takes `mutex` unless another thread holds it past `deadline`: tried again every millisecond,
// with nothing but try_lock, so that no thread is ever left waiting on a holder that never lets go.
bool lockBy(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (lock.try_lock()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The standard defaults once made: read without waiting on the construction of the
// function-local static in standardUserDefaults(), which may be under way on another thread.
constinit std::atomic<NSUserDefaults*> standardMade{nullptr};

}  // namespace

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
  static NSUserDefaults defaults(dataDirectory() + "/" + kFileName);
  [[maybe_unused]] static const bool published =
      (standardMade.store(&defaults, std::memory_order_release), true);
  return defaults;
}

NSUserDefaults* NSUserDefaults::standardUserDefaultsIfMade() {
  return standardMade.load(std::memory_order_acquire);
}

void NSUserDefaults::setDataDirectory(const std::string& dir) {
  {
    std::lock_guard lock(directoryMutex());
    directoryOverride() = dir;
  }
  // The first call creates the standard defaults in the new directory already; later calls move
  // them there.
  standardUserDefaults().moveToFile(dataDirectory() + "/" + kFileName);
}

std::string NSUserDefaults::dataDirectory() {
  {
    std::lock_guard lock(directoryMutex());
    if (directoryOverride()) return *directoryOverride();
  }
  if (std::string dir = nonEmptyEnv("HALVANE_DATA_DIR"); !dir.empty()) return dir;
  if (std::string xdg = nonEmptyEnv("XDG_DATA_HOME"); !xdg.empty()) return xdg + "/halvane";
  return homeDirectory() + "/.local/share/halvane";
}

NSUserDefaults::NSUserDefaults(std::string filePath) : filePath_(std::move(filePath)) {
  std::lock_guard lock(mutex_);
  load();
}

std::optional<nlohmann::json> NSUserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_->find(key);
  if (it == values_->end()) return std::nullopt;
  return *it;
}

std::optional<std::string> NSUserDefaults::stringForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_->find(key);
  if (it == values_->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void NSUserDefaults::setObject(const nlohmann::json& value, const std::string& key) {
  std::lock_guard lock(mutex_);
  mutableValues()[key] = value;
  dirty_ = true;
}

void NSUserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!values_->contains(key)) return;
  mutableValues().erase(key);
  dirty_ = true;
}

bool NSUserDefaults::setValues(const nlohmann::json& setByKey,
                               const std::vector<std::string>& removedKeys) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& key : removedKeys) {
      if (!setByKey.is_object() || !setByKey.contains(key)) {
        if (values_->contains(key)) {
          mutableValues().erase(key);
          dirty_ = true;
        }
      }
    }
    if (setByKey.is_object()) {
      for (const auto& [key, value] : setByKey.items()) {
        mutableValues()[key] = value;
        dirty_ = true;
      }
    }
  }
  return synchronize();
}

bool NSUserDefaults::synchronize() {
  // Writers take turns so that the newest snapshot is always the last one written: two threads
  // that both synchronise can never leave the older state on disk.
  std::lock_guard writeLock(writeMutex_);
  std::string path;
  std::shared_ptr<const nlohmann::json> snapshot;
  {
    std::lock_guard lock(mutex_);
    if (!dirty_) return true;
    path = filePath_;
    snapshot = values_;
    dirty_ = false;
  }
  // Serialised outside the readers' lock, from the snapshot; a change made meanwhile copies the
  // values rather than touch what is being written.
  std::string text = storeText(*snapshot);
  {
    // Let go under the lock, so that a writer that then finds the values unshared also sees the
    // serialisation finished.
    std::lock_guard lock(mutex_);
    snapshot.reset();
  }
  if (saveStore(path, text)) return true;
  std::lock_guard lock(mutex_);
  if (filePath_ == path) dirty_ = true;  // still pending: the next synchronize tries again
  return false;
}

bool NSUserDefaults::synchronizeWithin(double seconds, std::string* why) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  std::unique_lock writeLock(writeMutex_, std::defer_lock);
  std::unique_lock lock(mutex_, std::defer_lock);
  std::string error;
  if (!lockBy(writeLock, deadline) || !lockBy(lock, deadline)) {
    error = "another thread held them all the time given";
  } else if (!dirty_) {
    return true;
  } else if (writeFileAtomically(filePath_, storeText(*values_), &error)) {
    // Both locks were held to the end: no snapshot is shared, and a failed write leaves the
    // changes pending.
    dirty_ = false;
    return true;
  }
  if (why) *why = error;
  return false;
}

void NSUserDefaults::reload() {
  std::lock_guard writeLock(writeMutex_);
  std::lock_guard lock(mutex_);
  load();
}

void NSUserDefaults::moveToFile(const std::string& filePath) {
  std::lock_guard writeLock(writeMutex_);
  std::string oldPath;
  std::string pending;
  {
    std::lock_guard lock(mutex_);
    if (filePath_ == filePath) return;
    if (dirty_) {
      oldPath = filePath_;
      pending = storeText(*values_);
    }
  }
  // Changes made but not yet saved belong to the old file: save them there rather than drop them.
  if (!oldPath.empty()) saveStore(oldPath, pending);
  std::lock_guard lock(mutex_);
  filePath_ = filePath;
  load();
}

std::string NSUserDefaults::filePath() const {
  std::lock_guard lock(mutex_);
  return filePath_;
}

nlohmann::json& NSUserDefaults::mutableValues() {
  // Only a save's snapshot can share the values, and it is taken and let go under `mutex_`.
  if (values_.use_count() > 1) values_ = std::make_shared<nlohmann::json>(*values_);
  return *values_;
}

void NSUserDefaults::load() {
  values_ = std::make_shared<nlohmann::json>(nlohmann::json::object());
  dirty_ = false;
  removeStaleTemporaries(filePath_);
  // Read so that whatever stands at the path (a FIFO, a device, a file past the limit) can
  // neither hold the app nor fill its memory: such a thing is no store, and is set aside as a file
  // that does not parse.
  auto read = readRegularFile(filePath_, kMaxFileBytes);
  if (read.error != 0) {
    if (read.error != ENOENT) NSLog("NSUserDefaults: cannot read " + filePath_ + ": " + read.why);
    return;
  }
  const std::string unfit = read.text ? std::string() : read.why;
  if (read.text) {
    // Nesting past the limit counts as a file that does not parse: saving such values again
    // would recurse as deep as the file is nested.
    auto parsed = parseJSONWithinLimits(*read.text);
    if (!parsed.is_discarded() && parsed.is_object()) {
      values_ = std::make_shared<nlohmann::json>(std::move(parsed));
      return;
    }
  }
  const std::string what =
      filePath_ + " is not readable settings" + (unfit.empty() ? "" : " (" + unfit + ")");
  if (auto aside = keepAside(filePath_)) {
    NSLog("NSUserDefaults: " + what + "; kept it as " + *aside + " and started empty");
  } else {
    NSLog("NSUserDefaults: " + what + " and could not be moved aside: " + errorText() +
          "; started empty");
  }
}

}  // namespace platform
