#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPTransport.h"
#include "tests/support/TestEnvironment.h"

int main(int argc, char** argv) {
  // The test thread is the main thread, and nothing a test stores leaves its own temporary folder.
  platform::RunLoop::main().bindToCurrentThread();
  setenv("HALVANE_DATA_DIR", testsupport::processDataDir().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  // As the app does on its way out: a transfer a test left running must not still be inside the
  // TLS library while the exit handlers tear it down.
  if (!platform::HTTPTransport::shared().stop(5)) std::_Exit(result);
  return result;
}
