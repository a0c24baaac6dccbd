/*
 * Checks the order in which BundleURLProvider picks a script bundle URL: a set server location
 * first, then a packaged override, then main.jsbundle in the main bundle, then the named fallback
 * file. It returns nullopt when none applies. The main bundle points at an empty temporary
 * directory, so each file the test touches adds one candidate.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/NSBundle.h"
#include "platform/script/BundleURLProvider.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::BundleURLProvider;

TEST(BundleURLProvider, ChoosesServerThenOverrideThenPackagedThenFallback) {
  testsupport::TempDir app;
  platform::NSBundle::setMainBundlePath(app.path());
  auto touch = [&](const std::string& name) { std::ofstream(app.path() + "/" + name) << "x"; };
  BundleURLProvider provider;

  // An empty bundle and no fallback name give no URL at all.
  EXPECT_EQ(provider.jsBundleURLForBundleRoot("index", std::nullopt), std::nullopt);
  touch("other.jsbundle");
  EXPECT_EQ(provider.jsBundleURLForBundleRoot("index", "other"), app.path() + "/other.jsbundle");
  touch("main.jsbundle");
  // Once main.jsbundle exists it wins over the fallback "other".
  EXPECT_EQ(provider.jsBundleURLForBundleRoot("index", "other"), app.path() + "/main.jsbundle");
  provider.setPackagedBundleOverride("/elsewhere/test.jsbundle");
  // The override path is returned as given, though no such file exists.
  EXPECT_EQ(provider.jsBundleURLForBundleRoot("index", std::nullopt), "/elsewhere/test.jsbundle");
  provider.setJsLocation("127.0.0.1:8081");
  // A server location turns into an http URL for the bundle root, with the platform and dev flags
  // in the query.
  EXPECT_EQ(provider.jsBundleURLForBundleRoot("index", std::nullopt),
            "http://127.0.0.1:8081/index.bundle?platform=ios&dev=true");
  // An empty location and a cleared override fall back to the packaged main.jsbundle.
  provider.setJsLocation("");
  provider.setPackagedBundleOverride(std::nullopt);
  EXPECT_EQ(provider.jsBundleURLForBundleRoot("index", std::nullopt),
            app.path() + "/main.jsbundle");
}

}  // namespace
