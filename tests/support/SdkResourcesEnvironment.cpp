#include <gtest/gtest.h>

#include "platform/foundation/NSBundle.h"

namespace {

// The SDK finds its resource bundle in the main bundle; in tests that is the source tree's copy.
class SdkResourcesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { platform::NSBundle::setMainBundlePath(HALVANE_SDK_RESOURCES); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new SdkResourcesEnvironment);

}  // namespace
