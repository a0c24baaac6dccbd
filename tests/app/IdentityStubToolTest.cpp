// The stand-in service's tool, as the demo runs it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/app/AppProcess.h"
#include "tests/support/TestEnvironment.h"

namespace {

// The environment file is written as the app writes its stores, through a temporary file of its
// own: a link already at a name it might take is not written through, nor moved into its place.
TEST(IdentityStubTool, WritesItsEnvironmentFileThroughNothingAlreadyThere) {
  testsupport::TempDir dir;
  const std::string env = dir.path() + "/identity.env";
  const std::string victim = dir.path() + "/victim";
  std::ofstream(victim) << "kept";
  ASSERT_EQ(::symlink(victim.c_str(), (env + ".tmp").c_str()), 0);

  AppProcess stub(HALVANE_IDENTITY_STUB_EXE, {"--env-file", env});
  ASSERT_TRUE(stub.waitForLine("ORVOID_CA_FILE="));
  std::string text;
  std::getline(std::ifstream(victim), text);
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(env + ".tmp")));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(env)));
  std::getline(std::ifstream(env), text);
  EXPECT_TRUE(text.starts_with("ORVOID_HOSTS=")) << text;

  stub.signal(SIGTERM);
  EXPECT_EQ(stub.wait(10), 0);
}

}  // namespace
