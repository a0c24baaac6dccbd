#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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

// A keychain entry that is no file (a FIFO, a device) is not read, nor waited on: it counts as a
// lost copy, restored from the defaults as a regular file in its place.
TEST_F(DeviceIdentifierTest, AKeychainEntryThatIsNoFileIsRestoredUnread) {
  struct Row {
    const char* what;
    void (*make)(const std::string& path);
  };
  const Row rows[] = {
      {"a FIFO", testsupport::makeFIFO},
      {"a symbolic link to /dev/zero", testsupport::makeLinkToDevZero},
  };
  NSUserDefaults defaults(defaultsPath());
  const std::string id = DeviceIdentifierStore(defaults, dir.path()).identifier();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(keychainPath());
    row.make(keychainPath());
    if (HasFatalFailure()) return;
    std::string got;
    testsupport::runBounded(
        std::string("reading a keychain entry that is ") + row.what,
        [&] { got = DeviceIdentifierStore(defaults, dir.path()).identifier(); }, 5, 256 * 1024);
    EXPECT_EQ(got, id);
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(keychainPath())));
    std::ifstream keychain(keychainPath());
    std::string restored;
    std::getline(keychain, restored);
    EXPECT_EQ(restored, id);
  }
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
