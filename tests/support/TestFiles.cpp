#include "tests/support/TestFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/foundation/StoredFileTesting.h"

namespace testsupport {

void makeFIFO(const std::string& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

void makeLinkToDevZero(const std::string& path) {
  ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
}

void makeFilePastLimit(const std::string& path, std::size_t limit, const std::string& text) {
  ASSERT_LE(text.size(), limit);
  if (text.empty()) {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(::ftruncate(fileno(file), static_cast<off_t>(limit) + 1), 0) << path;
    std::fclose(file);
    return;
  }
  std::ofstream(path, std::ios::binary) << text << std::string(limit + 1 - text.size(), ' ');
  ASSERT_EQ(std::filesystem::file_size(path), limit + 1) << path;
}

const std::vector<FileSystemWithoutNoReplaceRename>& fileSystemsWithoutNoReplaceRename() {
  static const std::vector<FileSystemWithoutNoReplaceRename> kinds = {
      {"no RENAME_NOREPLACE", true},
      {"no RENAME_NOREPLACE, no hard links", false},
  };
  return kinds;
}

ScopedFileSystem::ScopedFileSystem(const FileSystemWithoutNoReplaceRename& kind) {
  platform::storedfiletesting::setFileSystemOffers(false, kind.hardLinks);
}

ScopedFileSystem::~ScopedFileSystem() {
  platform::storedfiletesting::setFileSystemOffers(true, true);
}

namespace {

constexpr uid_t kNobody = 65534;

// Mode 000 keeps out whoever lacks the right to override it: as root, the child takes another
// user's identity for the while (its saved identity stays root, to come back to), and the file is
// root's in a folder of that user's, as a file of another owner in one's own data directory is.
void prepareNoAccess(const std::string& path) {
  ASSERT_EQ(::chmod(path.c_str(), 0), 0) << path;
  if (::geteuid() != 0) return;
  const auto folder = std::filesystem::path(path).parent_path();
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0) << folder;
  // That user may pass through the test's own folders on the way (as it is in root's groups
  // still, by their group's bits).
  const auto top = std::filesystem::temp_directory_path();
  for (auto dir = folder.parent_path(); dir != top && dir.has_relative_path();
       dir = dir.parent_path()) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    ASSERT_EQ(::chmod(dir.c_str(), (st.st_mode & 07777) | S_IXGRP | S_IXOTH), 0) << dir;
  }
}
void blockNoAccess(const std::string&) {
  if (::geteuid() == 0 && ::seteuid(kNobody) != 0) std::_Exit(101);
}
void liftNoAccess(const std::string& path) {
  if (::getuid() == 0) {
    if (::seteuid(0) != 0) std::_Exit(102);
  } else if (::chmod(path.c_str(), 0600) != 0) {
    std::_Exit(102);
  }
}

void prepareLoop(const std::string& path) {
  ASSERT_EQ(::unlink(path.c_str()), 0) << path;
  const std::string name = std::filesystem::path(path).filename();
  ASSERT_EQ(::symlink(name.c_str(), path.c_str()), 0) << path;
}

void prepareNothing(const std::string&) {}
void blockNothing(const std::string&) {}
void liftNothing(const std::string&) {}

rlimit savedLimit{};
void blockDescriptors(const std::string&) {
  // Every descriptor from the lowest free one up is out of reach.
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (lowest < 0 || ::close(lowest) != 0 || ::getrlimit(RLIMIT_NOFILE, &savedLimit) != 0) {
    std::_Exit(101);
  }
  rlimit lowered = savedLimit;
  lowered.rlim_cur = static_cast<rlim_t>(lowest);
  if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) std::_Exit(101);
}
void liftDescriptors(const std::string&) {
  if (::setrlimit(RLIMIT_NOFILE, &savedLimit) != 0) std::_Exit(102);
}

// A write lease: any open but the holder's waits until the holder lets go; one that must not
// block fails with EAGAIN (EWOULDBLOCK) meanwhile. The holder is told by SIGIO, ignored here.
int leaseFd = -1;
void blockLease(const std::string& path) {
  ::signal(SIGIO, SIG_IGN);
  leaseFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (leaseFd < 0 || ::fcntl(leaseFd, F_SETLEASE, F_WRLCK) != 0) std::_Exit(101);
}
void liftLease(const std::string&) {
  if (::fcntl(leaseFd, F_SETLEASE, F_UNLCK) != 0 || ::close(leaseFd) != 0) std::_Exit(102);
}

}  // namespace

const std::vector<UnreadableWay>& unreadableWays() {
  static const std::vector<UnreadableWay> ways = {
      {"EACCES: mode 000, another owner's", EACCES, prepareNoAccess, blockNoAccess, liftNoAccess},
      {"ELOOP: a link that leads back to itself", ELOOP, prepareLoop, blockNothing, liftNothing},
      {"EMFILE: no descriptor left", EMFILE, prepareNothing, blockDescriptors, liftDescriptors},
      {"EAGAIN: under a lease", EAGAIN, prepareNothing, blockLease, liftLease},
  };
  return ways;
}

int runWhileUnreadable(const UnreadableWay& way, const std::string& path,
                       const std::function<void()>& blocked,
                       const std::function<int()>& afterwards) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    way.block(path);
    const int probe = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe >= 0 || errno != way.error) std::_Exit(100);
    blocked();
    way.lift(path);
    const int status = afterwards();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
