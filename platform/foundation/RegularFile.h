#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// What reading a file with readRegularFile() came to.
struct RegularFileRead {
  // The whole file: present only when it is a regular file of at most the limit, read to its end.
  std::optional<std::string> text;
  // Without text, why: the system's error text, "not a regular file" or "larger than N bytes".
  std::string why;
  // The errno of an open or read that failed (ENOENT: nothing there); 0 when the file was read or
  // is there but no file to read (not regular, too large).
  int error = 0;
  // The file as it was opened (fstat); zeroed when it was not opened.
  struct stat info {};

  // Whether there is nothing at the path: no such entry (ENOENT), or a folder on the way that is
  // none (ENOTDIR). Any other error means something may be there that could not be read.
  bool nothingThere() const { return error == ENOENT || error == ENOTDIR; }
};

// Reads a file that comes from outside (a stored file, a CA file, a bundle's resource) so that
// whatever stands at the path can neither hold the reader nor fill its memory: a path that is
// plainly no regular file (a FIFO, a device, a socket, a directory) is not even opened; the open
// does not block (a FIFO put there meanwhile would wait for a writer forever) and is looked at
// again once made; only a regular file is read, and only up to `maxBytes`, to its end with a check
// one byte past the limit (a file still growing). An open or read cut short by a signal (EINTR) is
// tried again. Symbolic links are followed. Any thread.
RegularFileRead readRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace platform
