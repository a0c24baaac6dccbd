/*
 * Loads JSON storyboards and builds view controllers from their scenes. The fixture writes text to
 * `<name>.storyboard.json` in a fresh temporary directory and wraps that directory in an
 * `NSBundle`. The suite registers `SignInScreen` under "TestSignInScreen" once, before any test,
 * so scenes can name it. Structural mistakes are refused while the storyboard loads. A scene that
 * does not fit its controller class loads fine and is refused only when it is instantiated. Every
 * error is checked word for word through the `error` out-parameter.
 */
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/NSBundle.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UIWebView.h"
#include "tests/support/TestEnvironment.h"

namespace platform {
namespace {

// A controller with two outlets; it also serves as the web view's delegate when a scene asks for
// "controller".
class SignInScreen : public UIViewController, public UIWebViewDelegate {
 public:
  std::shared_ptr<UIWebView> webView;
  std::shared_ptr<UIButton> closeBtn;
  bool loadedWithOutlets = false;

  // Returning false tells the storyboard there is no such outlet, which it reports as "the
  // controller has no outlet". A known name with a view of another class still returns true,
  // leaving the member null.
  bool setOutlet(const std::string& name, const std::shared_ptr<UIView>& view) override {
    if (name == "webView")
      webView = std::dynamic_pointer_cast<UIWebView>(view);
    else if (name == "closeBtn")
      closeBtn = std::dynamic_pointer_cast<UIButton>(view);
    else
      return false;
    return true;
  }
  // Records whether the outlets were set before the view finished loading.
  void viewDidLoad() override { loadedWithOutlets = webView != nullptr; }
};

// "SignIn" nests the button inside a plain UIView and places the web view at y = 64; "Plain" has
// no "view" key and gets an empty view.
constexpr const char* kGoodStoryboard = R"({
  "scenes": [
    { "storyboardIdentifier": "SignIn", "class": "TestSignInScreen",
      "view": { "backgroundColor": [1, 1, 1, 1],
                "subviews": [
                  { "class": "UIWebView", "outlet": "webView", "delegate": "controller",
                    "frame": [0, 64, 375, 603] },
                  { "class": "UIView", "subviews": [
                      { "class": "UIButton", "outlet": "closeBtn", "title": "Close" } ] } ] } },
    { "storyboardIdentifier": "Plain", "class": "UIViewController" }
  ]
})";

class StoryboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UIStoryboard::registerClass("TestSignInScreen",
                                [] { return std::make_shared<SignInScreen>(); });
  }
  std::shared_ptr<NSBundle> bundleWith(const std::string& name, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the bundle is made; writing the same name again replaces it.
    std::ofstream(dir.path() + "/" + name + ".storyboard.json") << text;
    return std::make_shared<NSBundle>(dir.path());
  }
  testsupport::TempDir dir;
};

TEST_F(StoryboardTest, InstantiatesTheSceneWithOutletsAndTheWebViewDelegateConnected) {
  std::string error;
  auto storyboard =
      UIStoryboard::storyboardWithName("Main", bundleWith("Main", kGoodStoryboard), &error);
  ASSERT_NE(storyboard, nullptr) << error;
  auto controller = storyboard->instantiateViewControllerWithIdentifier("SignIn", &error);
  auto screen = std::dynamic_pointer_cast<SignInScreen>(controller);
  ASSERT_NE(screen, nullptr) << error;

  ASSERT_NE(screen->webView, nullptr);
  ASSERT_NE(screen->closeBtn, nullptr);
  EXPECT_EQ(screen->closeBtn->title(), "Close");
  EXPECT_EQ(screen->webView->frame().origin.y, 64);
  // The delegate is the screen itself, compared through its `UIWebViewDelegate` base.
  EXPECT_EQ(screen->webView->delegate(), std::dynamic_pointer_cast<UIWebViewDelegate>(screen));
  // The view loads later, on first use, with the outlets already in place.
  EXPECT_FALSE(screen->loadedWithOutlets);
  auto view = screen->view();
  EXPECT_TRUE(screen->loadedWithOutlets);
  EXPECT_EQ(screen->webView->superview(), view);
  EXPECT_TRUE(sameColor(view->backgroundColor(), UIColor::whiteColor()));

  // The web view holds its delegate weakly: the controller goes when its owner lets go.
  auto webView = screen->webView;
  // Both owners of the screen are dropped; `webView` alone is kept, to read its delegate
  // afterwards.
  controller.reset();
  screen.reset();
  EXPECT_EQ(webView->delegate(), nullptr);

  // The storyboard can still build other scenes after an earlier controller is gone.
  auto plain = storyboard->instantiateViewControllerWithIdentifier("Plain", &error);
  ASSERT_NE(plain, nullptr) << error;
  EXPECT_TRUE(plain->view()->subviews().empty());
}

TEST_F(StoryboardTest, MissingStoryboardOrSceneIsAClearError) {
  // Captures console output, so the test can check that the error is also logged there.
  ConsoleCapture console(true);
  std::string error;
  auto bundle = bundleWith("Main", kGoodStoryboard);
  EXPECT_EQ(UIStoryboard::storyboardWithName("Other", bundle, &error), nullptr);
  // The message names the bundle's directory, so a wrong path is visible.
  EXPECT_EQ(error, "Could not find a storyboard named 'Other' in bundle " + dir.path());
  EXPECT_TRUE(console.contains(error));

  auto storyboard = UIStoryboard::storyboardWithName("Main", bundle, &error);
  ASSERT_NE(storyboard, nullptr);
  EXPECT_EQ(storyboard->instantiateViewControllerWithIdentifier("Nope", &error), nullptr);
  // An unknown identifier fails at instantiation, after the storyboard itself has loaded.
  EXPECT_EQ(error, "Storyboard 'Main' doesn't contain a view controller with identifier 'Nope'");
}

// Every case fails at load, and the message gives a path into the JSON such as
// scenes[0].view.subviews[0]; a misspelt key like "outet" is named rather than ignored.
TEST_F(StoryboardTest, MalformedFilesAreRefusedNamingThePlace) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"scenes\": [", "Storyboard 'Bad': not valid JSON"},
      {"[]", "Storyboard 'Bad': the top level must be an object"},
      {R"({"scenes": {}})", "Storyboard 'Bad': \"scenes\" must be an array"},
      {R"({"scenes": [{"class": "UIViewController"}]})",
       "Storyboard 'Bad': scenes[0]: missing \"storyboardIdentifier\""},
      {R"({"scenes": [{"storyboardIdentifier": 7, "class": "UIViewController"}]})",
       "Storyboard 'Bad': scenes[0]: \"storyboardIdentifier\" must be a non-empty text"},
      {R"({"scenes": [{"storyboardIdentifier": "A", "class": "UIViewController"},
                      {"storyboardIdentifier": "A", "class": "UIViewController"}]})",
       "Storyboard 'Bad': scenes[1]: duplicate storyboardIdentifier \"A\""},
      {R"({"scenes": [{"storyboardIdentifier": "A", "class": "UIViewController",
                       "view": {"subviews": [{"class": "UIWebView", "outet": "webView"}]}}]})",
       "Storyboard 'Bad': scenes[0].view.subviews[0]: unknown key \"outet\""},
      {R"({"scenes": [{"storyboardIdentifier": "A", "class": "UIViewController",
                       "view": {"frame": [0, 0, "wide", 10]}}]})",
       "Storyboard 'Bad': scenes[0].view: \"frame\" must be an array of 4 numbers"},
      {R"({"scenes": [{"storyboardIdentifier": "A", "class": "UIViewController",
                       "view": {"subviews": [{"class": "UILabel"}]}}]})",
       "Storyboard 'Bad': scenes[0].view.subviews[0]: unknown view class \"UILabel\""},
      {R"({"scenes": [{"storyboardIdentifier": "A", "class": "UIViewController",
                       "view": {"subviews": [{"class": "UIView", "delegate": "controller"}]}}]})",
       "Storyboard 'Bad': scenes[0].view.subviews[0]: \"delegate\" is for a UIWebView only"},
  };
  ConsoleCapture console(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    // Each case rewrites the same "Bad" file before loading it.
    EXPECT_EQ(UIStoryboard::storyboardWithName("Bad", bundleWith("Bad", c.text), &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

// Reading views recurses once per level: a storyboard nested past the JSON limit is refused
// before it is read, like one that does not parse.
TEST_F(StoryboardTest, StoryboardsNestedTooDeepAreRefused) {
  std::string views;
  // Builds 100000 levels of nested views; the second text nests 300 arrays under "scenes". Both
  // are refused as not valid JSON rather than read level by level.
  for (int level = 0; level < 100000; ++level) views += R"({"class": "UIView", "subviews": [)";
  for (int level = 0; level < 100000; ++level) views += "]}";
  const std::string texts[] = {
      R"({"scenes": [{"storyboardIdentifier": "A", "class": "UIViewController", "view": )" + views +
          "}]}",
      R"({"scenes": )" + std::string(300, '[') + std::string(300, ']') + "}",
  };
  ConsoleCapture console(true);
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    std::string error;
    EXPECT_EQ(UIStoryboard::storyboardWithName("Deep", bundleWith("Deep", text), &error), nullptr);
    EXPECT_EQ(error, "Storyboard 'Deep': not valid JSON");
  }
}

// These storyboards are well formed, so they load; each scene is refused only when it is checked
// against its controller class.
TEST_F(StoryboardTest, ScenesThatDoNotFitTheirClassAreRefusedAtInstantiation) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"scenes": [{"storyboardIdentifier": "A", "class": "NoSuchController"}]})",
       "Storyboard 'Fit', scene 'A': unknown class 'NoSuchController'"},
      {R"({"scenes": [{"storyboardIdentifier": "A", "class": "TestSignInScreen",
                       "view": {"subviews": [{"class": "UIWebView", "outlet": "webVeiw"}]}}]})",
       "Storyboard 'Fit', scene 'A': the controller has no outlet \"webVeiw\" for a UIWebView"},
      {R"({"scenes": [{"storyboardIdentifier": "A", "class": "UIViewController",
                       "view": {"subviews": [{"class": "UIWebView", "delegate": "controller"}]}}]})",
       "Storyboard 'Fit', scene 'A': class 'UIViewController' cannot be a web view's delegate"},
  };
  ConsoleCapture console(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    // Builds the storyboard from text directly, with no bundle file, and it must load.
    auto storyboard = UIStoryboard::storyboardWithJSON("Fit", c.text, &error);
    ASSERT_NE(storyboard, nullptr) << error;
    EXPECT_EQ(storyboard->instantiateViewControllerWithIdentifier("A", &error), nullptr);
    // The message names the storyboard, the scene and what did not fit: an unregistered class, an
    // outlet that `setOutlet` refuses, or a controller that is not a web view delegate.
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace platform
