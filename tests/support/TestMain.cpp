#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/RunLoop.h"
#include "tests/support/TestEnvironment.h"

int main(int argc, char** argv) {
  // The test thread is the main thread, and nothing a test stores leaves its own temporary folder.
  platform::RunLoop::main().bindToCurrentThread();
  setenv("HALVANE_DATA_DIR", testsupport::processDataDir().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
