/*
 * Reads a whole file into a string only when it is a regular file within a byte limit. The path is
 * checked before opening, the descriptor is checked again after opening, and the file is then read
 * in chunks. Failures that come from the system leave their errno in the result, while a refusal
 * (not regular, too large) leaves only a reason.
 */
#include "platform/foundation/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

RegularFileRead readRegularFile(const std::string& path, std::size_t maxBytes) {
  RegularFileRead result;
  const std::string notRegular = "not a regular file";
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  struct stat named {};
  // A failed stat (nothing there, say) falls through to open, whose errno lets nothingThere() tell
  // a missing file apart.
  if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    result.why = notRegular;
    return result;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = errno;
    result.why = std::strerror(result.error);
    return result;
  }
  std::string text;
  // Checked again on the descriptor: the path may have been replaced between stat and open.
  if (::fstat(fd, &result.info) != 0) {
    result.error = errno;
    result.why = std::strerror(result.error);
  } else if (!S_ISREG(result.info.st_mode)) {
    result.why = notRegular;
  } else if (static_cast<unsigned long long>(result.info.st_size) > maxBytes) {
    result.why = tooLarge;
  } else {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result.error = errno;
        result.why = std::strerror(result.error);
        break;
      }
      if (n == 0) {
        result.text = std::move(text);
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
      // Stops once past the limit, even if st_size was within it. The text is dropped, leaving no
      // text and error 0.
      if (text.size() > maxBytes) {
        result.why = tooLarge;
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace platform
