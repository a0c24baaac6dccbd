#include "app/DataDirectoryLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

DataDirectoryLock lockDataDirectory(const std::string& dir, std::string* why) {
  std::error_code made;
  if (std::filesystem::create_directories(dir, made)) ::chmod(dir.c_str(), 0700);
  const std::string path = dir + "/" + kDataDirectoryLockName;
  auto fail = [&](const std::string& reason) {
    *why = "cannot lock " + path + ": " + reason;
    return DataDirectoryLock::kNotTaken;
  };
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::string reason = S_ISREG(info.st_mode) ? std::strerror(errno) : "not a regular file";
    ::close(fd);
    return fail(reason);
  }
  // An open-file-description lock on the whole file: released when the last descriptor of this
  // description closes, which the process's end does.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  int locked;
  do {
    locked = ::fcntl(fd, F_OFD_SETLK, &whole);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int failure = errno;
    ::close(fd);
    if (failure == EAGAIN || failure == EACCES) {
      *why = "another app is running on " + dir;
      return DataDirectoryLock::kHeldByAnotherApp;
    }
    return fail(std::strerror(failure));
  }
  // Kept open, and so locked, until the process ends.
  return DataDirectoryLock::kTaken;
}
