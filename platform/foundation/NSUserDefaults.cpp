#include "platform/foundation/NSUserDefaults.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/foundation/Console.h"
#include "platform/foundation/JSONLimits.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/StoredFile.h"

namespace platform {
namespace {

constexpr const char* kFileName = "user-defaults.json";

std::mutex& directoryMutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& directoryOverride() {
  static std::optional<std::string> dir;
  return dir;
}
// Whether the standard defaults have been asked for (under directoryMutex()): until then,
// choosing the data directory reads nothing there.
bool standardAskedFor = false;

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

// The file's text for `values`, as every save writes it.
std::string storeText(const nlohmann::json& values) {
  return values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Saves `text` as the file at `path`; says on the console why not when it cannot.
bool saveStore(const std::string& path, const std::string& text) {
  std::string error;
  if (writeFileAtomically(path, text, NSUserDefaults::kMaxFileBytes, &error)) return true;
  NSLog("NSUserDefaults: could not save " + path + ": " + error);
  return false;
}

// What a save that is refused says: the file at `path` is left alone, as `leftAlone` tells why.
void sayNotSavedOver(const std::string& path, const std::string& leftAlone) {
  NSLog("NSUserDefaults: could not save " + path + ": " + leftAlone + ", and it is not saved over");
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

std::string NSUserDefaults::standardFilePath() {
  std::lock_guard lock(directoryMutex());
  standardAskedFor = true;
  return dataDirectoryLocked() + "/" + kFileName;
}

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
  static NSUserDefaults defaults(standardFilePath());
  [[maybe_unused]] static const bool published =
      (standardMade.store(&defaults, std::memory_order_release), true);
  return defaults;
}

NSUserDefaults* NSUserDefaults::standardUserDefaultsIfMade() {
  return standardMade.load(std::memory_order_acquire);
}

void NSUserDefaults::setDataDirectory(const std::string& dir) {
  bool asked;
  {
    std::lock_guard lock(directoryMutex());
    directoryOverride() = dir;
    asked = standardAskedFor;
  }
  // Defaults not asked for yet are made in the new directory when they are; ones made, or being
  // made on another thread (waited for here), move there.
  if (asked) standardUserDefaults().moveToFile(dataDirectory() + "/" + kFileName);
}

std::string NSUserDefaults::dataDirectory() {
  std::lock_guard lock(directoryMutex());
  return dataDirectoryLocked();
}

std::string NSUserDefaults::dataDirectoryLocked() {
  if (directoryOverride()) return *directoryOverride();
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
  std::string leftAlone;
  std::shared_ptr<const nlohmann::json> snapshot;
  {
    std::lock_guard lock(mutex_);
    if (!dirty_) return true;
    path = filePath_;
    leftAlone = leftAlone_;
    if (leftAlone.empty()) {
      snapshot = values_;
      dirty_ = false;
    }
  }
  if (!leftAlone.empty()) {
    sayNotSavedOver(path, leftAlone);
    return false;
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
  } else if (!leftAlone_.empty()) {
    error = leftAlone_ + ", and it is not saved over";
  } else if (writeFileAtomically(filePath_, storeText(*values_), kMaxFileBytes, &error)) {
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
  std::string leftAlone;
  std::string pending;
  {
    std::lock_guard lock(mutex_);
    if (filePath_ == filePath) return;
    if (dirty_) {
      oldPath = filePath_;
      leftAlone = leftAlone_;
      if (leftAlone.empty()) pending = storeText(*values_);
    }
  }
  // Changes made but not yet saved belong to the old file: save them there rather than drop them.
  if (!oldPath.empty()) {
    if (leftAlone.empty()) {
      saveStore(oldPath, pending);
    } else {
      sayNotSavedOver(oldPath, leftAlone);
    }
  }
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
  leftAlone_.clear();
  removeStaleTemporaries(filePath_);
  // Read so that whatever stands at the path (a FIFO, a device, a file past the limit) can
  // neither hold the app nor fill its memory: such a thing is no store, and is set aside as a file
  // that does not parse.
  auto read = readRegularFile(filePath_, kMaxFileBytes);
  if (read.nothingThere()) return;  // nothing there yet: a fresh start
  if (read.error != 0) {
    // There, but not to be read now (no access, a loop of links, no descriptor left, a lease, a
    // failing disk): what it holds is unknown, so no save may replace it.
    leftAlone_ = "it could not be read (" + read.why + ")";
    NSLog("NSUserDefaults: cannot read " + filePath_ + ": " + read.why +
          "; started empty, and nothing is saved over it");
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
  std::string error;
  // Only the file judged here may be copied aside (where it can be neither moved nor linked).
  const struct stat* judged = read.info.st_ino != 0 ? &read.info : nullptr;
  if (auto aside = setAside(filePath_, &error, judged)) {
    if (aside->keptAs.empty()) {
      NSLog("NSUserDefaults: " + what + "; it holds no data to keep, started empty");
    } else {
      NSLog("NSUserDefaults: " + what + "; kept it as " + aside->keptAs + " and started empty");
    }
    // Still in place (linked, copied, or nothing to keep): the next save puts the empty defaults
    // there, so that the next start does not set it aside once more.
    if (aside->stillInPlace || aside->keptAs.empty()) dirty_ = true;
  } else {
    leftAlone_ = "it could not be moved aside (" + error + ")";
    NSLog("NSUserDefaults: " + what + " and could not be moved aside: " + error +
          "; started empty, and nothing is saved over it");
  }
}

}  // namespace platform
