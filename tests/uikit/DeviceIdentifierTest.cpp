#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/NSUserDefaults.h"
#include "platform/services/DeviceIdentifierStore.h"
#include "platform/uikit/UIDevice.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

namespace platform {
namespace {

class DeviceIdentifierTest : public ::testing::Test {
 protected:
  std::string defaultsPath() const { return dir.path() + "/user-defaults.json"; }
  std::string keychainPath() const { return dir.path() + "/keychain/device-identifier"; }
  // The first line of the keychain entry.
  std::string keychainLine() const {
    std::ifstream keychain(keychainPath());
    std::string line;
    std::getline(keychain, line);
    return line;
  }
  // What else the keychain's folder holds: entries set aside.
  std::vector<std::string> setAside() const {
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/keychain")) {
      if (entry.path() != keychainPath()) aside.push_back(entry.path());
    }
    return aside;
  }
  testsupport::TempDir dir;
};

TEST_F(DeviceIdentifierTest, OneIdentifierKeptAcrossRunsAndInBothCopies) {
  std::string id;
  {
    NSUserDefaults defaults(defaultsPath());
    DeviceIdentifierStore store(defaults, dir.path());
    id = store.identifier();
    EXPECT_TRUE(isUUIDText(id)) << id;
    EXPECT_EQ(store.identifier(), id);
  }
  struct stat st {};
  ASSERT_EQ(stat(keychainPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new run: defaults read again from disk, a new store.
  NSUserDefaults defaults(defaultsPath());
  EXPECT_EQ(defaults.stringForKey(DeviceIdentifierStore::kDefaultsKey), id);
  DeviceIdentifierStore store(defaults, dir.path());
  EXPECT_EQ(store.identifier(), id);

  // Another installation gets another identifier.
  testsupport::TempDir otherDir;
  NSUserDefaults otherDefaults(otherDir.path() + "/user-defaults.json");
  EXPECT_NE(DeviceIdentifierStore(otherDefaults, otherDir.path()).identifier(), id);
}

TEST_F(DeviceIdentifierTest, ALostOrDamagedCopyIsRestoredFromTheOther) {
  NSUserDefaults defaults(defaultsPath());
  std::string id = DeviceIdentifierStore(defaults, dir.path()).identifier();

  std::filesystem::remove(keychainPath());
  EXPECT_EQ(DeviceIdentifierStore(defaults, dir.path()).identifier(), id);
  std::ifstream keychain(keychainPath());
  std::string restored;
  std::getline(keychain, restored);
  EXPECT_EQ(restored, id);

  // The keychain copy outlives a wiped or tampered defaults file.
  defaults.setObject("not-a-uuid", DeviceIdentifierStore::kDefaultsKey);
  EXPECT_EQ(DeviceIdentifierStore(defaults, dir.path()).identifier(), id);
  defaults.removeObjectForKey(DeviceIdentifierStore::kDefaultsKey);
  defaults.synchronize();
  EXPECT_EQ(DeviceIdentifierStore(defaults, dir.path()).identifier(), id);
  EXPECT_EQ(defaults.stringForKey(DeviceIdentifierStore::kDefaultsKey), id);
  defaults.reload();
  EXPECT_EQ(defaults.stringForKey(DeviceIdentifierStore::kDefaultsKey), id);
}

// A keychain entry that holds no identifier (no file: a FIFO, a device; a file past the limit or
// of other text) is not read, nor waited on: it is set aside, as it was, and the identifier is
// restored from the defaults as a regular file in its place.
TEST_F(DeviceIdentifierTest, AKeychainEntryThatHoldsNoIdentifierIsSetAsideAndRestored) {
  struct Row {
    const char* what;
    void (*make)(const std::string& path);
  };
  const Row rows[] = {
      {"a FIFO", testsupport::makeFIFO},
      {"a symbolic link to /dev/zero", testsupport::makeLinkToDevZero},
      {"a file past the limit",
       [](const std::string& path) {
         testsupport::makeFilePastLimit(path, DeviceIdentifierStore::kMaxFileBytes);
       }},
      {"other text", [](const std::string& path) { std::ofstream(path) << "not an identifier\n"; }},
  };
  NSUserDefaults defaults(defaultsPath());
  const std::string id = DeviceIdentifierStore(defaults, dir.path()).identifier();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(dir.path() + "/keychain");
    std::filesystem::create_directory(dir.path() + "/keychain");
    row.make(keychainPath());
    struct stat made {};
    ASSERT_EQ(::lstat(keychainPath().c_str(), &made), 0);
    std::string got;
    testsupport::runBounded(
        std::string("reading a keychain entry that is ") + row.what,
        [&] { got = DeviceIdentifierStore(defaults, dir.path()).identifier(); }, 5, 256 * 1024);
    EXPECT_EQ(got, id);
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(keychainPath())));
    EXPECT_EQ(keychainLine(), id);
    // The entry that was there, set aside whole.
    const auto aside = setAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].starts_with(keychainPath() + ".corrupt-")) << aside[0];
    struct stat kept {};
    ASSERT_EQ(::lstat(aside[0].c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, made.st_ino);
    EXPECT_EQ(kept.st_size, made.st_size);
  }
}

// Where the file system refuses a rename that replaces nothing, an entry that holds no identifier
// is still kept whole under the aside name (linked, or else copied), and the identifier is written
// in its place.
TEST_F(DeviceIdentifierTest, AnEntryIsSetAsideWhereTheFileSystemRefusesANoReplaceRename) {
  NSUserDefaults defaults(defaultsPath());
  const std::string id = DeviceIdentifierStore(defaults, dir.path()).identifier();
  const std::string other = "not an identifier\n";
  for (const auto& fileSystem : testsupport::fileSystemsWithoutNoReplaceRename()) {
    SCOPED_TRACE(fileSystem.name);
    std::filesystem::remove_all(dir.path() + "/keychain");
    std::filesystem::create_directory(dir.path() + "/keychain");
    std::ofstream(keychainPath()) << other;
    testsupport::ScopedFileSystem refusing(fileSystem);
    EXPECT_EQ(DeviceIdentifierStore(defaults, dir.path()).identifier(), id);
    EXPECT_EQ(keychainLine(), id);
    const auto aside = setAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].starts_with(keychainPath() + ".corrupt-")) << aside[0];
    std::ifstream kept(aside[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), other);
  }
}

// A keychain entry that is there but cannot be opened (each way works as root too) is never
// written over: meanwhile the identifier comes from the defaults, and once the entry can be read
// again it is the identifier, as it was.
TEST_F(DeviceIdentifierTest, AKeychainEntryThatCannotBeOpenedIsNeverWrittenOver) {
  const std::string kept = "0E1B7C2A-5D3F-4A8B-9C6D-2F4E8A1B3C5D";
  const std::string inDefaults = "7A6B5C4D-3E2F-4A1B-8C9D-0E1F2A3B4C5D";
  for (const auto& way : testsupport::unreadableWays()) {
    SCOPED_TRACE(way.name);
    std::filesystem::remove_all(dir.path() + "/keychain");
    std::filesystem::create_directory(dir.path() + "/keychain");
    std::ofstream(keychainPath()) << kept << "\n";
    NSUserDefaults defaults(defaultsPath());
    defaults.setObject(inDefaults, DeviceIdentifierStore::kDefaultsKey);
    ASSERT_TRUE(defaults.synchronize());
    way.prepare(keychainPath());
    if (HasFatalFailure()) return;
    struct stat before {};
    ASSERT_EQ(::lstat(keychainPath().c_str(), &before), 0);
    const bool aFile = S_ISREG(before.st_mode);

    std::string meanwhile;
    const int status = testsupport::runWhileUnreadable(
        way, keychainPath(),
        [&] { meanwhile = DeviceIdentifierStore(defaults, dir.path()).identifier(); },
        [&] {
          if (meanwhile != inDefaults) return 1;
          const std::string later = DeviceIdentifierStore(defaults, dir.path()).identifier();
          return later == (aFile ? kept : inDefaults) ? 0 : 2;
        });
    EXPECT_EQ(status, 0);

    struct stat after {};
    ASSERT_EQ(::lstat(keychainPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/keychain")) {
      names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"device-identifier"});
    if (aFile) {
      std::ifstream keychain(keychainPath());
      std::string text;
      std::getline(keychain, text);
      EXPECT_EQ(text, kept);
    }
  }
}

// The keychain's temporary file is a new one of its own: a link already at a name it might take
// is not written through, nor moved into the keychain's place.
TEST_F(DeviceIdentifierTest, WritingTheKeychainWritesThroughNothingAlreadyThere) {
  std::filesystem::create_directory(dir.path() + "/keychain");
  const std::string victim = dir.path() + "/victim";
  std::ofstream(victim) << "kept";
  const std::string planted = keychainPath() + ".tmp-" + std::to_string(::getpid());
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);

  NSUserDefaults defaults(defaultsPath());
  const std::string id = DeviceIdentifierStore(defaults, dir.path()).identifier();
  std::ifstream victimFile(victim);
  std::string text;
  std::getline(victimFile, text);
  EXPECT_EQ(text, "kept");
  ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(keychainPath())));
  std::ifstream keychain(keychainPath());
  std::getline(keychain, text);
  EXPECT_EQ(text, id);
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(planted)));
}

TEST(DeviceTest, VendorIdentifierIsAStableUUIDAndSurvivesAReset) {
  auto& device = UIDevice::currentDevice();
  auto id = device.identifierForVendor();
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(isUUIDText(*id)) << *id;
  device.setIdentifierForVendor(std::nullopt);
  device.setUserInterfaceIdiom(UIUserInterfaceIdiom::Pad);
  device.resetToDefaults();
  EXPECT_EQ(device.identifierForVendor(), id);
  EXPECT_EQ(device.userInterfaceIdiom(), UIUserInterfaceIdiom::Phone);
  EXPECT_EQ(device.systemVersion(), "12.4");
}

}  // namespace
}  // namespace platform
