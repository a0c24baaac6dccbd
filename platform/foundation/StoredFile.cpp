#include "platform/foundation/StoredFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace platform {
namespace {

constexpr const char* kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporarySuffixLength = 6;  // the XXXXXX that mkostemp fills in

std::atomic<void (*)(const std::string&)> beforeSettingAside{nullptr};

std::string parentDirectory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string errorText() {
  return std::strerror(errno);
}

// Creates the directory and any missing parents with mode 0700: the stores hold tokens, so no
// other user may list or open them. False with errno set when it cannot.
bool makeDirectories(const std::string& dir) {
  if (dir.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;  // something else stands where the folder should be
    return false;
  }
  const std::string parent = parentDirectory(dir);
  if (parent != dir && !makeDirectories(parent)) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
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

// Makes the temporary file for a write (mkostemp: a fresh name, created exclusively) and locks it
// for as long as it stays open, so that the clean-up of stale copies leaves it alone. A file that
// such a clean-up removed between its creation and the lock is given up for a new one. -1 with
// errno set on failure.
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

// Whether `name` is one of the temporary files for the file named `base`.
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

}  // namespace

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
  const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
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

// A removed copy is unlinked while we hold its lock, so a writer that locks it after us sees it
// gone and takes another.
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

std::optional<std::string> setAside(const std::string& path, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "a directory is not moved";
    return std::nullopt;
  }
  if (auto hook = beforeSettingAside.load()) hook(path);
  const std::string base = path + ".corrupt-" + std::to_string(std::time(nullptr));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    // Never link and unlink: a file renamed into place between the two would be deleted.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      fsyncDirectory(parentDirectory(path));
      return aside;
    }
    if (errno != EEXIST) break;
  }
  *error = errorText();
  return std::nullopt;
}

namespace storedfiletesting {
void setBeforeSettingAside(void (*hook)(const std::string& path)) {
  beforeSettingAside.store(hook);
}
}  // namespace storedfiletesting

}  // namespace platform
