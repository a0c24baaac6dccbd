#include <gtest/gtest.h>

#include "platform/foundation/NSBundle.h"

namespace {

// The browser looks its images up in the main bundle: here the app bundle the build assembled.
class AppBundleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { platform::NSBundle::setMainBundlePath(HALVANE_APP_BUNDLE); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new AppBundleEnvironment);

}  // namespace
