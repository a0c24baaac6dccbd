#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <any>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/FirebaseDynamicLink/FirebaseDynamicLink.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/EventEmitter.h"
#include "platform/script/ModuleRegistry.h"
#include "platform/script/ScriptBridge.h"
#include "platform/services/CloudPlatform.h"
#include "tests/app/AppProcess.h"
#include "tests/support/TestEnvironment.h"

using namespace platform;

// Tells the in-process test script when to add or remove its deep-link listener.
class DeepLinkTestDriver : public ScriptEventEmitter {
 public:
  std::vector<std::string> supportedEvents() override { return {"command"}; }
};
HALVANE_EXPORT_MODULE(DeepLinkTestDriver);

namespace {

constexpr const char* kDomain = "links.halvane.example";
constexpr double kWait = 10;

// Runs every task queued on the main loop so far.
void drainMainLoop() {
  bool drained = false;
  RunLoop::main().post([&] { drained = true; });
  RunLoop::main().runUntil([&] { return drained; }, kWait);
}

// The app delegate in this process, with the cloud platform configured as the launch does, and a
// record of every deep-link notification: the URL's text, or "<none>".
class DeepLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    drainMainLoop();  // a completion left queued by an earlier test must not count here
    CloudPlatform::reset();
    CloudPlatformOptions::defaultOptions().setDeepLinkURLScheme(kDomain);
    CloudPlatform::configure();
    NSNotificationCenter::defaultCenter().addObserver(
        this,
        [this](const NSNotification& n) {
          const auto* url = std::any_cast<NSURL>(&n.object());
          posts_.push_back(url ? url->absoluteString() : "<none>");
        },
        kDeepLinkReceivedNotification);
  }
  void TearDown() override {
    bridge_.reset();
    NSNotificationCenter::defaultCenter().removeObserver(this);
    drainMainLoop();
    CloudPlatform::reset();
  }

  bool openURL(const std::string& url) {
    return delegate_->openURL(UIApplication::sharedApplication(), url, nlohmann::json::object());
  }
  bool continueUserActivity(std::optional<std::string> url) {
    return delegate_->continueUserActivity(
        UIApplication::sharedApplication(),
        NSUserActivity{NSUserActivityTypeBrowsingWeb, std::move(url)}, [this] { ++restorations_; });
  }

  // The script side: a bridge whose script adds a deep-link listener on the driver's "listen" and
  // removes it on "unlisten", and prints each event's body ("<none>" when it has none).
  void startScript() {
    std::string path = dir_.path() + "/links.jsbundle";
    std::ofstream(path) << R"(
      AppRegistry.registerComponent('Test', () => () => {
        const links = new NativeEventEmitter(NativeModules.FirebaseDynamicLink);
        const subscriptions = [];
        new NativeEventEmitter(NativeModules.DeepLinkTestDriver).addListener('command', (c) => {
          if (c === 'listen') {
            subscriptions.push(links.addListener('onDeepLinkReceived', (...body) =>
                console.log('LINK ' + (body.length ? JSON.stringify(body[0]) : '<none>'))));
          } else {
            subscriptions.pop().remove();
          }
        });
      });)";
    bridge_ = std::make_unique<ScriptBridge>(path, "Test", nlohmann::json::object(),
                                             nlohmann::json::object());
    module_ = std::dynamic_pointer_cast<FirebaseDynamicLink>(
        bridge_->moduleForName("FirebaseDynamicLink"));
    driver_ =
        std::dynamic_pointer_cast<DeepLinkTestDriver>(bridge_->moduleForName("DeepLinkTestDriver"));
    ASSERT_TRUE(module_ && driver_);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return driver_->listenerCount() == 1; }, kWait));
  }
  // Sends the script a command and waits until the module follows: it marks itself listening (or
  // not) and then adds (or removes) its observer, on its own queue, so both are waited on.
  void command(const char* what, bool listening) {
    driver_->sendEventWithName("command", nlohmann::json(what));
    const void* token = module_.get();
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
          return module_->hasListeners() == listening &&
                 NSNotificationCenter::defaultCenter().observationCount(token) ==
                     (listening ? 1u : 0u);
        },
        kWait))
        << what;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& line : console_.lines())
      if (line.rfind("LINK ", 0) == 0) out.push_back(line.substr(5));
    return out;
  }
  bool waitForEvents(std::size_t n) {
    return RunLoop::main().runUntil([&] { return events().size() >= n; }, kWait);
  }

  std::shared_ptr<AppDelegate> delegate_ = std::make_shared<AppDelegate>();
  std::vector<std::string> posts_;
  int restorations_ = 0;
  testsupport::TempDir dir_;
  ConsoleCapture console_{true};
  std::unique_ptr<ScriptBridge> bridge_;
  std::shared_ptr<FirebaseDynamicLink> module_;
  std::shared_ptr<DeepLinkTestDriver> driver_;
};

TEST_F(DeepLinks, AnOpenedURLPostsItsLinkOnlyWhenItIsOne) {
  struct Case {
    const char* url;
    std::vector<std::string> posts;
  };
  const Case cases[] = {
      {"links.halvane.example://open?link=https%3A%2F%2Fshop.example%2Fitem%3Fid%3D42",
       {"https://shop.example/item?id=42"}},
      {"Links.Halvane.Example://promo/7", {"Links.Halvane.Example://promo/7"}},
      {"otherapp://open?link=https%3A%2F%2Fshop.example%2F", {}},
      {"https://links.halvane.example/?link=https%3A%2F%2Fshop.example%2F", {}},
      {"links.halvane.example://not a url", {}},
  };
  auto& app = UIApplication::sharedApplication();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const bool isLink = !c.posts.empty();
    // Every entry point gives the same, whatever the options, source and annotation hold.
    posts_.clear();
    EXPECT_EQ(
        delegate_->openURL(
            app, c.url, {{"UIApplicationOpenURLOptionsSourceApplicationKey", "com.example.mail"}}),
        isLink);
    EXPECT_EQ(posts_, c.posts);
    posts_.clear();
    EXPECT_EQ(delegate_->openURL(app, c.url, "com.example.mail", {{"note", 1}}), isLink);
    EXPECT_EQ(posts_, c.posts);
    drainMainLoop();
    EXPECT_EQ(posts_, c.posts);  // nothing more comes later
  }
}

TEST_F(DeepLinks, AUniversalLinkIsAnsweredAtOnceAndPostedLaterWhateverItResolvesTo) {
  struct Case {
    std::optional<std::string> url;
    bool answer;
    const char* post;
  };
  const Case cases[] = {
      {"https://links.halvane.example/?link=https%3A%2F%2Fshop.example%2Fsale", true,
       "https://shop.example/sale"},
      {"https://links.halvane.example/Ab3x", true, "<none>"},  // a short link: not resolvable here
      {"https://shop.example/?link=https%3A%2F%2Fshop.example%2Fsale", false, "<none>"},
      {"https://links.halvane.example/a b", false, "<none>"},  // no URL at all
      {std::nullopt, false, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("<no URL>"));
    posts_.clear();
    EXPECT_EQ(continueUserActivity(c.url), c.answer);
    EXPECT_TRUE(posts_.empty());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !posts_.empty(); }, kWait));
    drainMainLoop();
    EXPECT_EQ(posts_, std::vector<std::string>{c.post});
  }
  EXPECT_EQ(restorations_, 0);
}

TEST_F(DeepLinks, TheScriptHearsLinksOnlyWhileItListensAndNothingIsKeptForLater) {
  startScript();
  const void* token = module_.get();
  ASSERT_TRUE(openURL("links.halvane.example://early"));  // nobody listens yet
  EXPECT_EQ(NSNotificationCenter::defaultCenter().observationCount(token), 0u);

  command("listen", true);  // observed once
  ASSERT_TRUE(openURL("links.halvane.example://one"));
  ASSERT_TRUE(continueUserActivity(
      "https://links.halvane.example/?link=https%3A%2F%2Fshop.example%2Fsale"));
  ASSERT_TRUE(continueUserActivity("https://links.halvane.example/Ab3x"));
  ASSERT_TRUE(waitForEvents(3));

  command("unlisten", false);  // the last listener went: the module stops observing altogether
  ASSERT_TRUE(openURL("links.halvane.example://while-away"));
  continueUserActivity("https://links.halvane.example/?link=https%3A%2F%2Fshop.example%2Faway");
  drainMainLoop();

  command("listen", true);
  ASSERT_TRUE(openURL("links.halvane.example://two"));
  ASSERT_TRUE(openURL("links.halvane.example://three"));
  ASSERT_TRUE(waitForEvents(5));
  // Events arrive in order, so a link kept from before would have shown by now; and each post
  // gave one event.
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                R"("links.halvane.example://one")", R"("https://shop.example/sale")", "<none>",
                R"("links.halvane.example://two")", R"("links.halvane.example://three")"}));
}

TEST_F(DeepLinks, AModuleThatHasGoneIsNoLongerPosted) {
  startScript();
  command("listen", true);
  const void* token = module_.get();
  std::weak_ptr<FirebaseDynamicLink> weak = module_;
  module_.reset();
  driver_.reset();
  bridge_.reset();  // the script goes without ever removing its listener
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return weak.expired(); }, kWait));
  EXPECT_EQ(NSNotificationCenter::defaultCenter().observationCount(token), 0u);
  EXPECT_TRUE(openURL("links.halvane.example://after-teardown"));
  EXPECT_EQ(posts_, std::vector<std::string>{"links.halvane.example://after-teardown"});
}

// ---- end to end: the `halvane` executable, its script, and the companion command ----

class DeepLinksEndToEnd : public ::testing::Test {
 protected:
  // Delivers one event through the companion and returns its reply line.
  std::string send(const std::string& kind, const std::string& argument) {
    auto [status, output] =
        runToEnd(HALVANE_EVENT_EXE, {"--data-dir", dir_.path() + "/data", kind, argument});
    EXPECT_EQ(status, 0) << kind << " " << argument << ": " << output;
    return output;
  }
  // Whether the app wrote a line starting with `prefix` before the marker line of a notification
  // delivered now. The console is written in order, so a line after the marker was written after
  // everything the app did for the events delivered before it.
  bool wroteBeforeNow(AppProcess& app, const std::string& prefix, int occurrence) {
    const std::string marker = "{\"marker\":" + std::to_string(++markers_) + "}";
    send("remote", marker);
    const std::string markerLine = "Cloud messaging: remote notification " + marker;
    EXPECT_TRUE(app.waitForLine(markerLine));
    int seen = 0;
    for (const auto& line : app.lines()) {
      if (line == markerLine) return false;
      if (line.rfind(prefix, 0) == 0 && ++seen == occurrence) return true;
    }
    return false;
  }
  // The script prints "LISTENING" before it adds its listener, and the module starts observing a
  // moment later on its own queue: only a link that is heard shows that it has. Sends probe links
  // until one is heard; every link delivered after that is heard as long as the script listens.
  bool heardFromNowOn(AppProcess& app) {
    const int before = app.count(kProbeLine);
    for (int round = 0; round < 40; ++round) {
      send("url", kProbe);
      if (RunLoop::main().runUntil([&] { return app.count(kProbeLine) > before; }, 0.5)) {
        return true;
      }
    }
    return false;
  }

  static constexpr const char* kProbe = "links.halvane.example://probe";
  static constexpr const char* kProbeLine = "LINK links.halvane.example://probe";
  testsupport::TempDir dir_;
  int markers_ = 0;
};

// The script listens a second after it starts and again a second after a "pause" link made it
// stop. It prints "LISTENING" before it adds the listener, so a link delivered before that line
// is known to have come while nothing listened.
constexpr const char* kListeningScript = R"(
  AppRegistry.registerComponent('Halvane', () => () => {
    const links = new NativeEventEmitter(NativeModules.FirebaseDynamicLink);
    let subscription = null;
    const listen = () => {
      console.log('LISTENING');
      subscription = links.addListener('onDeepLinkReceived', (...body) => {
        console.log('LINK ' + (body.length ? body[0] : '<none>'));
        if (body[0] === 'links.halvane.example://pause') {
          subscription.remove();
          console.log('PAUSED');
          setTimeout(listen, 1000);
        }
      });
    };
    NativeModules.LaunchScreen.hide();
    setTimeout(listen, 1000);
    console.log('READY');
  });)";

// The script's timers only decide when it listens; the test learns from the app's own lines which
// links came while nothing listened, and repeats a pause until one surely did.
TEST_F(DeepLinksEndToEnd, TheScriptReceivesLinksOnlyWhileItListens) {
  std::string bundle = dir_.path() + "/links.jsbundle";
  std::ofstream(bundle) << kListeningScript;
  AppProcess halvane(HALVANE_EXE, {"--data-dir", dir_.path() + "/data", "--js-bundle", bundle});
  ASSERT_TRUE(halvane.waitForLine("READY"));
  ASSERT_TRUE(halvane.waitForLine("Launch finished"));

  const std::string yes = "{\"delivered\":true,\"handled\":true}\n";
  const std::string no = "{\"delivered\":true,\"handled\":false}\n";
  EXPECT_EQ(send("url", "links.halvane.example://early"), yes);
  // Should the machine be so slow that the script listened first, "early" may rightly show.
  const bool earlyUnheard = !wroteBeforeNow(halvane, "LISTENING", 1);
  ASSERT_TRUE(halvane.waitForLine("LISTENING"));
  ASSERT_TRUE(heardFromNowOn(halvane));

  EXPECT_EQ(
      send("url", "links.halvane.example://open?link=https%3A%2F%2Fshop.example%2Fi%3Fid%3D42"),
      yes);
  EXPECT_EQ(send("link", "https://links.halvane.example/?link=https%3A%2F%2Fshop.example%2Fsale"),
            yes);
  EXPECT_EQ(send("link", "https://links.halvane.example/Ab3x"), yes);  // cannot be resolved
  EXPECT_EQ(send("url", "otherapp://open"), no);                       // no link: nothing comes
  EXPECT_EQ(send("link", "https://shop.example/x"), no);               // comes, with no URL

  // A link sent after the script stopped listening and before its "LISTENING" line is lost. On a
  // loaded machine the script may listen again first; then pause once more with another link.
  std::vector<std::string> expected = {"https://shop.example/i?id=42", "https://shop.example/sale",
                                       "<none>", "<none>"};
  std::vector<std::string> unsure;  // links that may or may not have found a listener
  if (!earlyUnheard) unsure.push_back("links.halvane.example://early");
  bool lostUnheard = false;
  for (int pause = 1; pause <= 5 && !lostUnheard; ++pause) {
    EXPECT_EQ(send("url", "links.halvane.example://pause"), yes);
    expected.push_back("links.halvane.example://pause");
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return halvane.count("PAUSED") == pause; }, kWait));
    const std::string lost = "links.halvane.example://lost-" + std::to_string(pause);
    EXPECT_EQ(send("url", lost), yes);
    lostUnheard = !wroteBeforeNow(halvane, "LISTENING", pause + 1);
    if (!lostUnheard) unsure.push_back(lost);
    ASSERT_TRUE(
        RunLoop::main().runUntil([&] { return halvane.count("LISTENING") == pause + 1; }, kWait));
    ASSERT_TRUE(heardFromNowOn(halvane));
  }
  ASSERT_TRUE(lostUnheard) << "the script never stayed deaf long enough for a link to find it so";
  EXPECT_EQ(send("url", "links.halvane.example://after"), yes);
  expected.push_back("links.halvane.example://after");
  ASSERT_TRUE(halvane.waitForLine("LINK links.halvane.example://after"));

  std::vector<std::string> links;
  for (const auto& line : halvane.lines()) {
    if (line.rfind("LINK ", 0) != 0 || line == kProbeLine) continue;
    const std::string link = line.substr(5);
    if (std::find(unsure.begin(), unsure.end(), link) == unsure.end()) links.push_back(link);
  }
  EXPECT_EQ(links, expected);

  halvane.signal(SIGTERM);
  EXPECT_EQ(halvane.wait(), 0);
}

}  // namespace
