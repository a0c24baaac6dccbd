#include "platform/foundation/StoredFile.h"

#include "platform/foundation/StoredFileTesting.h"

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
std::atomic<bool> offersNoReplaceRename{true};
std::atomic<bool> offersHardLinks{true};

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

bool writeAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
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

int renameNoReplace(const std::string& from, const std::string& to) {
  if (!offersNoReplaceRename.load()) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

// Links the entry itself, a symbolic link included: never replaces what is at `to`.
int hardLink(const std::string& from, const std::string& to) {
  if (!offersHardLinks.load()) {
    errno = EPERM;
    return -1;
  }
  return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0);
}

bool copyAll(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writeAll(to, buffer, static_cast<std::size_t>(n))) return false;
  }
}

// The last way of setting aside: a copy of the regular file at `path` as `aside`, or, when `aside`
// is taken, as the next free name after it.
std::optional<SetAside> copyAside(const std::string& path, std::string aside,
                                  const struct stat* judged, std::string* error) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) {
    *error = errorText();
    return std::nullopt;
  }
  // Nothing to copy, nor to lose when a write replaces the name: a FIFO's or a socket's bytes are
  // not stored, a device stays as it is, and so does the file a symbolic link names.
  if (!S_ISREG(named.st_mode)) return SetAside{};
  const int from = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (from < 0) {
    *error = "cannot open it to copy: " + errorText();
    return std::nullopt;
  }
  struct stat opened {};
  if (::fstat(from, &opened) != 0) {
    *error = errorText();
    ::close(from);
    return std::nullopt;
  }
  const bool theJudgedOne = judged
                                ? opened.st_dev == judged->st_dev && opened.st_ino == judged->st_ino
                                : S_ISREG(opened.st_mode);
  if (!theJudgedOne) {
    *error = "another file was put in its place since it was read";
    ::close(from);
    return std::nullopt;
  }
  const std::string base = aside;
  int to = -1;
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    to = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to >= 0 || errno != EEXIST) break;
    aside = base + "-" + std::to_string(attempt);
  }
  if (to < 0) {
    *error = "cannot create a copy: " + errorText();
    ::close(from);
    return std::nullopt;
  }
  bool copied = copyAll(from, to) && ::fsync(to) == 0;
  int failure = copied ? 0 : errno;
  ::close(from);
  if (::close(to) != 0 && copied) {
    copied = false;
    failure = errno;
  }
  if (copied && !fsyncDirectory(parentDirectory(aside))) {
    copied = false;
    failure = errno;
  }
  if (!copied) {
    *error = "cannot copy it to " + aside + ": " + std::strerror(failure);
    // Only the copy, a name made here that no one else writes to.
    ::unlink(aside.c_str());
    return std::nullopt;
  }
  return SetAside{aside, true};
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& data, std::size_t maxBytes,
                         std::string* error) {
  if (data.size() > maxBytes) {
    *error = "it would be " + std::to_string(data.size()) + " bytes, more than the " +
             std::to_string(maxBytes) + " it is read back with; the file is left as it was";
    return false;
  }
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
  const bool written =
      ::fchmod(fd, 0600) == 0 && writeAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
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

std::optional<SetAside> setAside(const std::string& path, std::string* error,
                                 const struct stat* judged) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "a directory is not moved";
    return std::nullopt;
  }
  if (auto hook = beforeSettingAside.load()) hook(path);
  const std::string dir = parentDirectory(path);
  const std::string base = path + ".corrupt-" + std::to_string(std::time(nullptr));
  enum class Way { Rename, Link, Copy } way = Way::Rename;
  int attempt = 0;
  while (attempt < 1000) {
    const std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    int done = -1;
    switch (way) {
      case Way::Rename:
        // Never link and unlink: a file renamed into place between the two would be deleted.
        done = renameNoReplace(path, aside);
        if (done != 0 && (errno == EINVAL || errno == ENOSYS)) {
          way = Way::Link;
          continue;
        }
        break;
      case Way::Link:
        done = hardLink(path, aside);
        if (done != 0 &&
            (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK)) {
          way = Way::Copy;
          continue;
        }
        break;
      case Way::Copy:
        return copyAside(path, aside, judged, error);
    }
    if (done == 0) {
      fsyncDirectory(dir);
      return SetAside{aside, way != Way::Rename};
    }
    if (errno != EEXIST) break;
    ++attempt;
  }
  *error = errorText();
  return std::nullopt;
}

namespace storedfiletesting {
void setBeforeSettingAside(void (*hook)(const std::string& path)) {
  beforeSettingAside.store(hook);
}
void setFileSystemOffers(bool noReplaceRename, bool hardLinks) {
  offersNoReplaceRename.store(noReplaceRename);
  offersHardLinks.store(hardLinks);
}
}  // namespace storedfiletesting

}  // namespace platform
