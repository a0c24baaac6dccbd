#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/NSUserDefaults.h"
#include "platform/services/DeviceIdentifierStore.h"
#include "platform/uikit/UIDevice.h"
#include "tests/support/TestEnvironment.h"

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
