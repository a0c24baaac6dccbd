#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Things to put where a file is read, for tests of readers of files from outside and of stores.
namespace testsupport {

// A FIFO at `path` (mode 0600): opening it to read waits for a writer.
void makeFIFO(const std::string& path);
// A symbolic link at `path` to /dev/zero: endless bytes.
void makeLinkToDevZero(const std::string& path);
// A file of `limit` + 1 bytes at `path`: `text` followed by spaces (valid JSON stays valid JSON),
// or, when `text` is empty, a sparse one (past the limit on paper, without the disk it names).
void makeFilePastLimit(const std::string& path, std::size_t limit, const std::string& text = "");

// A file system on which setAside() (StoredFile.h) cannot rename an entry without replacing
// anything, as NFS, 9p and many FUSE file systems refuse RENAME_NOREPLACE.
struct FileSystemWithoutNoReplaceRename {
  const char* name;
  bool hardLinks;  // false: hard links are refused too
};
// Such a file system with hard links, and one without.
const std::vector<FileSystemWithoutNoReplaceRename>& fileSystemsWithoutNoReplaceRename();
// For as long as it lives, setAside() meets the file system `kind`.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(const FileSystemWithoutNoReplaceRename& kind);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;
};

// A way to make a file that is there impossible to open for a while, that works when the tests run
// as root too (mode 000 does not stop root).
struct UnreadableWay {
  const char* name;
  int error;  // what opening the file gives meanwhile
  // In the test process, on the regular file at `path`: what the way needs there beforehand. The
  // entry at `path` may be another afterwards (a link) and stays so.
  void (*prepare)(const std::string& path);
  // In the child process of runWhileUnreadable(): from `block` to `lift` the file cannot be opened.
  void (*block)(const std::string& path);
  void (*lift)(const std::string& path);
};

// EACCES (a file of mode 000 that is not the opener's), ELOOP (a link that leads back to itself),
// EMFILE (no descriptor left) and EAGAIN (a lease that an open has to break first).
const std::vector<UnreadableWay>& unreadableWays();

// Runs `blocked` in a child process while the file at `path` (made ready by `way.prepare`) cannot
// be opened in `way`, then `afterwards` there once the way is lifted. Gives what `afterwards`
// returns as the child's exit status (keep it under 100); 100 when opening the file did not fail
// with `way.error`, -1 when the child did not exit. The child ends with _exit: use no gtest
// assertion in it.
int runWhileUnreadable(const UnreadableWay& way, const std::string& path,
                       const std::function<void()>& blocked,
                       const std::function<int()>& afterwards);

}  // namespace testsupport
