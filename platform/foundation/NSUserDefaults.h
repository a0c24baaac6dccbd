#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// Key-value settings kept in one JSON file. Thread-safe: any thread may read and write.
//
// The standard defaults live in "<data directory>/user-defaults.json". The data directory is, in
// this order: the one given to setDataDirectory(); the environment variable HALVANE_DATA_DIR;
// "$XDG_DATA_HOME/halvane"; "$HOME/.local/share/halvane". It is created (mode 0700) when needed.
//
// synchronize() writes the whole file atomically (writeFileAtomically() of StoredFile.h): a
// temporary file of its own in the same directory, fsync, rename over the old file, fsync of the
// directory; mode 0600. A killed process leaves the old file or the new one, never a torn one. A
// save whose file would be larger than kMaxFileBytes, which no start would read, fails, saying so:
// the file stays as it was and the changes stay pending.
//
// Nothing the file holds is lost. When it is missing the defaults start empty (a fresh start). A
// file that does not parse as a JSON object (anything but blanks after the object included) is set
// aside, renamed to "user-defaults.json.corrupt-<unix time>" (setAside() of StoredFile.h: where
// the file system refuses a rename that replaces nothing, linked or copied under that name and
// replaced by the next save; never deleted), and the defaults start empty; so is a file nested
// deeper than kJSONMaxDepth (JSONLimits.h), which could not be saved again without recursing that
// deep, and anything at that path that is no regular file of at most kMaxFileBytes (a FIFO, a
// device: opened without blocking, never read). A file that is there but cannot be opened or read
// (no access, a loop of links, no descriptor left, a lease, an I/O error; an interrupted call is
// tried again), and what cannot be set aside (a directory), is left as it is, and said so: the
// defaults start empty and every save of them fails, saying why, rather than replace it, until
// reload() or another data directory reads a file that can be used.
//
// Each save's temporary file ("user-defaults.json.tmp-XXXXXX") stays locked (flock) by its writer
// until it has been renamed. Opening the defaults removes the temporary files of that name that no
// writer holds: copies left by a process killed during a save. Another live writer's file, in this
// process or another one, is left alone.
class NSUserDefaults {
 public:
  // The largest file read, and written, as the defaults. They hold a few tokens and settings, a few
  // kilobytes; the limit is a thousand times that, so only something that is no store at all
  // reaches it.
  static constexpr std::size_t kMaxFileBytes = 4u << 20;

  static NSUserDefaults& standardUserDefaults();
  // The standard defaults once they have been made, else null (not asked for yet, or still being
  // made on another thread). Never waits: for the forced stop, which must not wait on a thread
  // that may be stuck.
  static NSUserDefaults* standardUserDefaultsIfMade();
  // Chooses the data directory (the app's --data-dir, the event tool's, and tests that want a
  // directory of their own). Standard defaults already made move there and are read from it;
  // until they are asked for, nothing there is read or written.
  static void setDataDirectory(const std::string& dir);
  static std::string dataDirectory();

  explicit NSUserDefaults(std::string filePath);
  NSUserDefaults(const NSUserDefaults&) = delete;
  NSUserDefaults& operator=(const NSUserDefaults&) = delete;

  std::optional<nlohmann::json> objectForKey(const std::string& key) const;
  // The value when it is a string; no value when absent or of another type.
  std::optional<std::string> stringForKey(const std::string& key) const;
  void setObject(const nlohmann::json& value, const std::string& key);
  void removeObjectForKey(const std::string& key);
  // Sets every key of the object `setByKey` to its value and removes `removedKeys`, all under one
  // lock, then saves once: readers and the file see all of these changes or none of them. A key
  // in both is set. Returns what synchronize() returns.
  bool setValues(const nlohmann::json& setByKey, const std::vector<std::string>& removedKeys);
  // Writes pending changes to disk; returns false (and logs) when the write failed or the file is
  // left alone (see above), the changes still pending.
  bool synchronize();
  // synchronize() for a process about to end at once: gives up, returning false, when other
  // threads keep the defaults' locks for `seconds`, as a thread stuck in a save would. Never waits
  // on a lock: tries them until the time is up. Holds them across the write, so readers wait for
  // it meanwhile. Says nothing on the console, whose lock a stuck thread may hold: when it returns
  // false, `why` (if given) says why.
  bool synchronizeWithin(double seconds, std::string* why = nullptr);
  // Drops the in-memory values and reads the file again.
  void reload();
  // By value: setDataDirectory() may move the standard defaults while another thread asks.
  std::string filePath() const;

 private:
  static std::string standardFilePath();
  static std::string dataDirectoryLocked();
  void load();
  void moveToFile(const std::string& filePath);
  // The values to change, under `mutex_`: copied first when a save still holds them as its
  // snapshot, so the save writes exactly the state it took.
  nlohmann::json& mutableValues();

  std::mutex writeMutex_;  // held across a whole save, so saves land in the order they snapshot
  mutable std::mutex mutex_;
  std::string filePath_;
  // Shared with saves under way: a save takes the pointer under `mutex_` and serialises outside it,
  // so readers never wait for the file to be written.
  std::shared_ptr<nlohmann::json> values_ =
      std::make_shared<nlohmann::json>(nlohmann::json::object());
  bool dirty_ = false;
  // Why the file at `filePath_` may not be saved over (it is there but could not be read, or
  // could not be set aside); empty when a save may replace it.
  std::string leftAlone_;
};

}  // namespace platform
