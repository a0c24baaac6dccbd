#pragma once

#include <string>

// One app per data directory: a lock on the file kDataDirectoryLockName in it, taken before
// anything else there is touched and held for the rest of the process's life. The lock belongs to
// an open file description of its own (not inherited by programs the app might start), so the
// kernel lets it go however the process ends: a killed app never holds up the next one. The
// file itself stays; it holds nothing.
inline constexpr const char* kDataDirectoryLockName = "halvane.lock";

enum class DataDirectoryLock {
  kTaken,
  kHeldByAnotherApp,
  kNotTaken,  // the file cannot be made or opened, is no regular file, or refuses locks
};

// Creates `dir` (mode 0700) when it is missing and takes its lock. The file is opened without
// following a link and without waiting (a FIFO there holds nothing up), and created with mode 0600.
// Unless the lock is taken, `*why` says why not. Call it once, from main().
DataDirectoryLock lockDataDirectory(const std::string& dir, std::string* why);
