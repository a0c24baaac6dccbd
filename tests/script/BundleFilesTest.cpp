// A bundle's files (its info, strings tables, storyboards, images and the script bundle itself) are
// read so that whatever stands in their place can neither hold the app nor fill its memory: a FIFO,
// a device or a file past the limit is refused, with a reason, as a file that cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Console.h"
#include "platform/foundation/NSBundle.h"
#include "platform/script/BundleLoader.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIStoryboard.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

namespace {

using platform::NSBundle;

// One way to put something that is not a readable file at a path; `name` labels the trace, and
// `limit` matters only to the past-limit maker.
struct Kind {
  const char* name;
  std::function<void(const std::string& path, std::size_t limit)> make;
};

TEST(BundleFiles, ThatAreNoFileToReadAreRefusedWithoutHoldingOrFillingTheApp) {
  const Kind kinds[] = {
      {"a FIFO", [](const std::string& path, std::size_t) { testsupport::makeFIFO(path); }},
      {"a link to /dev/zero",
       [](const std::string& path, std::size_t) { testsupport::makeLinkToDevZero(path); }},
      {"a file past the limit",
       [](const std::string& path, std::size_t limit) {
         testsupport::makeFilePastLimit(path, limit);
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    testsupport::TempDir dir;
    const std::string bundlePath = dir.path();
    // Each resource goes past NSBundle::kMaxResourceBytes, but the script bundle is measured
    // against its own limit, platform::kMaxScriptBundleBytes.
    kind.make(bundlePath + "/Info.json", NSBundle::kMaxResourceBytes);
    kind.make(bundlePath + "/Localizable.strings", NSBundle::kMaxResourceBytes);
    kind.make(bundlePath + "/Main.storyboard.json", NSBundle::kMaxResourceBytes);
    kind.make(bundlePath + "/main.jsbundle", platform::kMaxScriptBundleBytes);
    kind.make(bundlePath + "/back.png", NSBundle::kMaxResourceBytes);
    auto bundle = NSBundle::bundleWithPath(bundlePath);
    ASSERT_NE(bundle, nullptr);
    // Captures console output so UIImage's refusal, which it only logs, can be checked at the end.
    platform::ConsoleCapture console(true);

    nlohmann::json info;
    std::string text;
    std::shared_ptr<platform::UIStoryboard> storyboard;
    std::string storyboardError;
    std::optional<std::string> source;
    // A value that no refusal reason contains, so if the callback never runs, the failure message
    // shows that instead of an empty string.
    std::string sourceError = "(not called)";
    std::shared_ptr<platform::UIImage> image;
    testsupport::runBounded(
        std::string("reading bundle files that are ") + kind.name,
        [&] {
          info = bundle->infoDictionary();
          text = bundle->localizedStringForKey("cancel_en", std::nullopt);
          storyboard = platform::UIStoryboard::storyboardWithName("Main", bundle, &storyboardError);
          // loadBundle reports through its callback, which sets source and sourceError; the checks
          // below read them after the bounded run returns.
          platform::loadBundle(bundlePath + "/main.jsbundle",
                               [&](std::optional<std::string> loaded, std::string error) {
                                 source = std::move(loaded);
                                 sourceError = std::move(error);
                               });
          image = platform::UIImage::imageWithContentsOfFile(bundlePath + "/back.png");
        },
        5, 256 * 1024);

    // An unreadable Info file leaves an empty object rather than failing the call.
    EXPECT_EQ(info, nlohmann::json::object());
    // A string lookup that finds no table gives back the key itself.
    EXPECT_EQ(text, "cancel_en");
    EXPECT_EQ(storyboard, nullptr);
    EXPECT_NE(storyboardError.find("cannot read"), std::string::npos) << storyboardError;
    EXPECT_FALSE(source.has_value());
    // The past-limit file is refused for its size; the FIFO and the /dev/zero link are refused as
    // not regular files. Storyboard, script and image must all give that same reason.
    const std::string why =
        std::string(kind.name) == "a file past the limit" ? "larger than " : "not a regular file";
    EXPECT_NE(storyboardError.find(why), std::string::npos) << storyboardError;
    EXPECT_NE(sourceError.find(why), std::string::npos) << sourceError;
    EXPECT_EQ(image, nullptr);
    const auto said = console.lines();
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& line) {
      // A prefix match: the line must name the image's full path and the reason, and may say more
      // after it.
      return line.starts_with("UIImage: cannot read " + bundlePath + "/back.png: " + why);
    }));
  }
}

}  // namespace
