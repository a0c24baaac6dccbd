// A user's hands on the running app: reading the screen on top and touching it (bar buttons, the
// web page's forms and links) through the system event requests, in process with the SDK's real
// sign-in screen on the stand-in service, and end to end through `halvane` and `halvane-event`.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/SystemEventServer.h"
#include "app/SystemEvents.h"
#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDWebViewController.h"
#include "identity_sdk/QVLanguage.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/hud/ProgressOverlay.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UIWindow.h"
#include "testing/identity_stub/MemberPages.h"
#include "tests/app/AppProcess.h"
#include "tests/support/ServiceStand.h"
#include "tests/support/TestEnvironment.h"

using nlohmann::json;
using namespace platform;

namespace {

// Records what the sign-in screen reports through its delegate. Each callback bumps its own
// counter, and a success also keeps the profile it was given, so a test can tell which outcome
// came and what it carried.
struct Reports : OrvoLoginWebViewDelegate {
  int successes = 0, errors = 0, cancels = 0;
  json profile;
  void loginSuccess(const json& p) override {
    ++successes;
    profile = p;
  }
  void loginPageError(const std::string&) override { ++errors; }
  void cancelLoginOrvoIDView() override { ++cancels; }
  // Tests compare this to 0 while the screen is still up and to 1 once it has gone, which catches
  // a second report of any kind, not only a repeated one of the same kind.
  int total() const { return successes + errors + cancels; }
};

// Whether `items` (an array of objects) holds one with all the members of `wanted`.
bool holds(const json& items, const json& wanted) {
  // An item matches only if it is an object holding every key of `wanted` with an equal value;
  // extra members are ignored. For example, {"id": "signup", "text": "Sign up"} holds both {"id":
  // "signup"} and {"id": "signup", "text": "Sign up"}.
  for (const auto& item : items) {
    bool all = item.is_object();
    for (const auto& [key, value] : wanted.items()) {
      // The `&&` chain reads `item[key]` only once `contains` has found the key, since
      // `operator[]` on a const json must not be given a missing key.
      all = all && item.contains(key) && item[key] == value;
    }
    if (all) return true;
  }
  return false;
}

class UserActions : public ::testing::Test {
 protected:
  // One stand serves the whole suite: it is built before the first test and deleted after the
  // last, while SetUp only clears its scripts between tests.
  static void SetUpTestSuite() {
    stand_ = new testsupport::ServiceStand(&identitystub::installMemberPages);
  }
  static void TearDownTestSuite() {
    delete stand_;
    stand_ = nullptr;
  }

  // The bundle path must be set before presentSignIn looks up the SDK's resource bundle. Removing
  // every token keeps an earlier test's sign-in from carrying over, and the key window is what
  // `screen` and the touches are aimed at.
  void SetUp() override {
    NSBundle::setMainBundlePath(HALVANE_APP_BUNDLE);
    stand_->stub().clearScripts();
    QVLanguage::setLanguage("en");
    auto sdk = OrvoIDAuthentication::sharedInstance();
    sdk->initWithClientID(identitystub::TokenModel::kAppClientId,
                          identitystub::TokenModel::kAppClientSecret);
    sdk->setIsDevMode(false);
    sdk->setHideCancelButton(false);
    sdk->removeALLToken();
    ProgressOverlay::reset();
    window_ = UIWindow::initWithFrame(UIScreen::mainScreen().bounds());
    root_ = std::make_shared<UIViewController>();
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
  }
  void TearDown() override {
    // Running one transition's length and a little more lets any presentation or dismissal a test
    // started finish before its window and root go. The run loop and shared application are then
    // reset, so no queued work or key window reaches the next test.
    RunLoop::main().runFor(UIViewController::kTransitionSeconds + 0.05);
    window_.reset();
    root_.reset();
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
    ProgressOverlay::reset();
  }

  // The request as the socket hands it over; every request kind here answers at once.
  static json act(const json& request) {
    json reply;
    int replies = 0;
    // The reply callback must run exactly once before deliverSystemEvent returns; a kind that
    // answered later, twice or never fails the expectation below and gives back null.
    deliverSystemEvent(request, [&](const json& r) {
      ++replies;
      reply = r;
    });
    EXPECT_EQ(replies, 1) << request.dump();
    return reply;
  }
  // Returns null when the reply has no "screen" member, so a check on it fails instead of reading
  // the wrong shape.
  static json screen() { return act({{"kind", "screen"}}).value("screen", json()); }

  // The SDK's sign-in screen from its storyboard, presented in a navigation controller as the
  // script module presents it.
  std::shared_ptr<OrvoIDWebViewController> presentSignIn() {
    auto bundle = NSBundle::mainBundle()->pathForResource("OrvoIDResource", "bundle");
    auto storyboard =
        UIStoryboard::storyboardWithName("Main-OrvoID", NSBundle::bundleWithPath(*bundle));
    // The storyboard hands back a plain view controller; the cast reaches the SDK class's own
    // setters.
    auto controller = std::dynamic_pointer_cast<OrvoIDWebViewController>(
        storyboard->instantiateViewControllerWithIdentifier("OrvoIDWebViewController"));
    controller->setAppID(identitystub::TokenModel::kAppClientId);
    controller->setSecretKey(identitystub::TokenModel::kAppClientSecret);
    controller->setFlowType("code");
    controller->setTitle("Login with OrvoID");
    // The fixture's Reports is the delegate, so every outcome of this screen is counted.
    controller->setDelegate(reports_);
    // The navigation controller gives the screen a navigation bar. The plain-screen test below
    // shows that without one, neither the title nor the bar buttons appear on the screen.
    root_->presentViewController(UINavigationController::initWithRootViewController(controller),
                                 true, nullptr);
    return controller;
  }

  // Pumps until the screen, as `screen` describes it, is in place and shows a settled page with
  // that title.
  static bool pageShown(const std::string& title) {
    // Polls the screen request for up to ten seconds. Settled means the page has the title, is not
    // loading, no transition is running and the overlay is hidden, the state in which touches are
    // not refused.
    return RunLoop::main().runUntil(
        [&] {
          auto shown = screen();
          const auto& web = shown["web"];
          return web.is_object() && web["title"] == title && web["loading"] == false &&
                 shown["transition"].is_null() && !ProgressOverlay::isVisible();
        },
        10);
  }

  static testsupport::ServiceStand* stand_;
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UIViewController> root_;
  // A fresh Reports for each test, since the fixture is built anew per test.
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
};

testsupport::ServiceStand* UserActions::stand_ = nullptr;

TEST_F(UserActions, ScreenDescribesTheRootThenTheSignInScreenAndItsPage) {
  // With nothing presented, the root shows no title, no bar buttons and no page.
  auto root = screen();
  EXPECT_EQ(root["presented"], false);
  EXPECT_EQ(root["title"], nullptr);
  EXPECT_EQ(root["buttons"], json({{"left", nullptr}, {"right", nullptr}}));
  EXPECT_EQ(root["web"], nullptr);

  presentSignIn();
  // The first load is under way behind the SDK's overlay, which takes the touches.
  auto loading = screen();
  EXPECT_EQ(loading["presented"], true);
  EXPECT_EQ(loading["transition"], "presentation");
  EXPECT_EQ(loading["overlay"], json({{"visible", true}, {"blocksTouches", true}}));
  EXPECT_EQ(loading["web"]["loading"], true);
  EXPECT_EQ(loading["web"]["url"], nullptr);

  ASSERT_TRUE(pageShown("OrvoID Sign in"));
  auto shown = screen();
  EXPECT_EQ(shown["title"], "Login with OrvoID");
  EXPECT_EQ(shown["buttons"]["left"], json({{"title", "Cancel"}, {"enabled", true}}));
  EXPECT_EQ(shown["buttons"]["right"], nullptr);
  EXPECT_EQ(shown["transition"], nullptr);
  EXPECT_EQ(shown["overlay"], json({{"visible", false}, {"blocksTouches", false}}));
  const auto& web = shown["web"];
  ASSERT_TRUE(web["url"].is_string());
  EXPECT_NE(web["url"].get<std::string>().find("/member/login?redirect_uri=orvoid://"),
            std::string::npos);
  // Only the fields a user types into: the page's hidden fields stay out.
  EXPECT_EQ(web["forms"], json::parse(R"([{"id":"login","fields":["username","password"]}])"));
  for (const char* id : {"signup", "forgot", "skip"}) {
    EXPECT_TRUE(holds(web["links"], {{"id", id}})) << id;
  }
  EXPECT_TRUE(holds(web["links"], {{"id", "signup"}, {"text", "Sign up"}}));

  // A link followed by its text leads to the sign-up page, which the screen then shows.
  EXPECT_EQ(act({{"kind", "click"}, {"link", "Sign up"}}), json({{"delivered", true}}));
  ASSERT_TRUE(pageShown("OrvoID Sign up"));
  EXPECT_TRUE(holds(screen()["web"]["forms"], {{"id", "signup"}}));
  EXPECT_EQ(reports_->total(), 0);
}

TEST_F(UserActions, FillingTheLoginFormSignsTheMemberIn) {
  presentSignIn();
  ASSERT_TRUE(pageShown("OrvoID Sign in"));

  // A wrong password brings the form back with nothing reported.
  auto before = stand_->stub().requestsTo("POST", "/member/login").size();
  EXPECT_EQ(act({{"kind", "fill"},
                 {"form", "login"},
                 {"fields", {{"username", "somchai"}, {"password", "wrong"}}}}),
            json({{"delivered", true}}));
  // Waiting for the post first keeps pageShown from passing on the old sign-in page before the
  // form was even sent.
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] { return stand_->stub().requestsTo("POST", "/member/login").size() == before + 1; }, 10));
  ASSERT_TRUE(pageShown("OrvoID Sign in"));
  EXPECT_EQ(reports_->total(), 0);

  EXPECT_EQ(act({{"kind", "fill"},
                 {"form", "login"},
                 {"fields", {{"username", "somchai"}, {"password", "Passw0rd!"}}}}),
            json({{"delivered", true}}));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return reports_->total() > 0; }, 10));
  EXPECT_EQ(reports_->successes, 1);
  EXPECT_EQ(reports_->profile["data"]["username"], "somchai");
  auto sent = stand_->stub().requestsTo("POST", "/member/login").back().form();
  EXPECT_EQ(sent["username"], "somchai");
  EXPECT_EQ(sent["password"], "Passw0rd!");
  // client_id goes along with the post although a fill may not type into it, as the hidden-field
  // row below shows.
  EXPECT_EQ(sent["client_id"], identitystub::TokenModel::kAppClientId);  // hidden fields go along

  // Once the screen is gone the root is on top again.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return screen()["presented"] == false; }, 5));
  EXPECT_EQ(reports_->total(), 1);
}

TEST_F(UserActions, CancelIsTappedOnceAndTheDismissalTakesNoFurtherTouch) {
  presentSignIn();
  ASSERT_TRUE(pageShown("OrvoID Sign in"));

  // Cancel is delivered and the screen at once reports a dismissal in progress, while it is still
  // presented.
  EXPECT_EQ(act({{"kind", "tap"}, {"button", "Cancel"}}), json({{"delivered", true}}));
  auto moving = screen();
  EXPECT_EQ(moving["presented"], true);
  EXPECT_EQ(moving["transition"], "dismissal");
  for (const json& touch :
       {json{{"kind", "tap"}, {"button", "Cancel"}}, json{{"kind", "click"}, {"link", "signup"}},
        json{{"kind", "fill"}, {"form", "login"}}}) {
    // Every touch kind is refused the same way while the dismissal runs, so Cancel cannot be
    // reported twice.
    EXPECT_EQ(act(touch), json({{"error", "the screen is being dismissed"}})) << touch.dump();
  }
  EXPECT_EQ(reports_->cancels, 0);  // reported only once the dismissal has ended

  ASSERT_TRUE(RunLoop::main().runUntil([&] { return reports_->cancels > 0; }, 5));
  // The extra tenth of a second gives a late second report the chance to show up before the counts
  // are checked.
  RunLoop::main().runFor(0.1);
  EXPECT_EQ(reports_->cancels, 1);
  EXPECT_EQ(reports_->total(), 1);
  EXPECT_EQ(screen()["presented"], false);
  // Once the sign-in screen has gone, a tap is refused because nothing is presented.
  EXPECT_EQ(act({{"kind", "tap"}, {"button", "Cancel"}}),
            json({{"error", "no screen is presented"}}));
}

TEST_F(UserActions, TouchesAUserCouldNotMakeAreRefusedAndChangeNothing) {
  // The page, the Cancel item and the stand's request count are captured so every refused row can
  // be checked to have changed none of them.
  auto controller = presentSignIn();
  ASSERT_TRUE(pageShown("OrvoID Sign in"));
  auto webView = controller->webView();
  auto page = webView->request()->url;
  auto cancel = controller->navigationItem()->leftBarButtonItem();
  auto requests = stand_->stub().requests().size();

  const json login = {{"kind", "fill"},
                      {"form", "login"},
                      {"fields", {{"username", "somchai"}, {"password", "Passw0rd!"}}}};
  // `before` and `after` set up and undo the row's condition; an empty std::function is skipped by
  // the `if` checks in the loop.
  struct Row {
    const char* name;
    std::function<void()> before, after;
    json request;
    std::string error;
  };
  // The "hidden field" row gets the same answer as an unknown field: client_id is in the form, but
  // not among the fields a user types into. The "no window" row clears the shared application and
  // makes the window key again afterwards.
  const Row rows[] = {
      {"overlay up: tap",
       [] { ProgressOverlay::show(); },
       [] { ProgressOverlay::dismiss(); },
       {{"kind", "tap"}, {"button", "Cancel"}},
       "the progress overlay covers the screen and takes no touches"},
      {"overlay up: fill", [] { ProgressOverlay::show(); }, [] { ProgressOverlay::dismiss(); },
       login, "the progress overlay covers the screen and takes no touches"},
      {"unknown button",
       {},
       {},
       {{"kind", "tap"}, {"button", "Done"}},
       "the screen has no bar "
       "button \"Done\""},
      {"disabled button",
       [&] { cancel->setEnabled(false); },
       [&] { cancel->setEnabled(true); },
       {{"kind", "tap"}, {"button", "Cancel"}},
       "the bar button \"Cancel\" is disabled"},
      {"unknown form",
       {},
       {},
       {{"kind", "fill"}, {"form", "signup"}, {"fields", json::object()}},
       "the page has no form \"signup\""},
      {"unknown field",
       {},
       {},
       {{"kind", "fill"}, {"form", "login"}, {"fields", {{"email", "a@b.example"}}}},
       "the form \"login\" has no field \"email\" to type into"},
      {"hidden field",
       {},
       {},
       {{"kind", "fill"}, {"form", "login"}, {"fields", {{"client_id", "1"}}}},
       "the form \"login\" has no field \"client_id\" to type into"},
      {"value not a text",
       {},
       {},
       {{"kind", "fill"}, {"form", "login"}, {"fields", {{"username", 7}}}},
       "the value of the field \"username\" is not a text"},
      {"unknown link",
       {},
       {},
       {{"kind", "click"}, {"link", "Help"}},
       "the page has no link "
       "\"Help\""},
      {"no button named", {}, {}, {{"kind", "tap"}}, "the request has no \"button\""},
      {"no window",
       [] { UIApplication::sharedApplication().reset(); },
       [&] { window_->makeKeyAndVisible(); },
       {{"kind", "tap"}, {"button", "Cancel"}},
       "the app shows no screen"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.before) row.before();
    EXPECT_EQ(act(row.request), json({{"error", row.error}}));
    if (row.after) row.after();
    // Running the loop briefly lets any work a refused touch might have queued take place before
    // the checks that nothing changed.
    RunLoop::main().runFor(0.05);
    EXPECT_FALSE(webView->isLoading());
    EXPECT_EQ(webView->request()->url, page);
    EXPECT_EQ(root_->presentedViewController(), controller->navigationController());
    EXPECT_FALSE(controller->isBeingDismissed());
    EXPECT_EQ(stand_->stub().requests().size(), requests);
    EXPECT_EQ(reports_->total(), 0);
  }
}

TEST_F(UserActions, AScreenWithoutNavigationBarOrPageHasNothingToTouch) {
  auto plain = std::make_shared<UIViewController>();
  plain->setTitle("Plain");
  // The bar button is set on the item even though no navigation bar will show it, so the refused
  // tap below proves hidden buttons cannot be touched.
  plain->navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithTitle(
      "Back", UIBarButtonItemStyle::Plain, std::weak_ptr<void>(), nullptr));
  // Presented directly, without a navigation controller and without animation.
  root_->presentViewController(plain, false, nullptr);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !plain->isBeingPresented(); }, 5));

  // Without a navigation bar neither its title nor its button is on the screen.
  auto shown = screen();
  EXPECT_EQ(shown["presented"], true);
  EXPECT_EQ(shown["title"], nullptr);
  EXPECT_EQ(shown["buttons"], json({{"left", nullptr}, {"right", nullptr}}));
  EXPECT_EQ(shown["web"], nullptr);
  EXPECT_EQ(act({{"kind", "tap"}, {"button", "Back"}}),
            json({{"error", "the screen has no bar button \"Back\""}}));
  EXPECT_EQ(act({{"kind", "click"}, {"link", "x"}}),
            json({{"error", "the screen shows no web page"}}));
  // An empty form name still gets "no web page": the page is looked for before the form.
  EXPECT_EQ(act({{"kind", "fill"}, {"form", ""}}),
            json({{"error", "the screen shows no web page"}}));
}

// A second app started on the same data directory finds the first listening and goes without
// events; neither its refusal nor its exit may take the first app's socket away.
TEST(SystemEventSocket, AnAppThatFindsAnotherListeningLeavesItsSocketAlone) {
  testsupport::TempDir dir;
  std::string path = dir.path() + "/" + kSystemEventSocketName;
  // The first server owns the socket file at the path; the second is made on that same path.
  SystemEventServer first(path);
  ASSERT_TRUE(first.start());
  {
    SystemEventServer second(path);
    // The second finds the path taken by a listening server and refuses to start; its stop must
    // leave the first one's file in place.
    EXPECT_FALSE(second.start());
    second.stop();
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Connecting by hand shows the first server's socket is still there and still listening.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
      << std::strerror(errno);
  ::close(fd);
}

// ---- end to end ----

class UserActionsEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stand_ = new testsupport::ServiceStand(&identitystub::installMemberPages);
  }
  static void TearDownTestSuite() {
    delete stand_;
    stand_ = nullptr;
  }

  std::pair<int, json> event(const std::vector<std::string>& args) {
    // The data directory is put before the given arguments. Output that is not JSON is kept as a
    // text, so a failing expectation shows what the companion printed.
    std::vector<std::string> all = {"--data-dir", dir_.path() + "/data"};
    all.insert(all.end(), args.begin(), args.end());
    auto [status, output] = runToEnd(HALVANE_EVENT_EXE, all);
    auto reply = json::parse(output, nullptr, false);
    return {status, reply.is_discarded() ? json(output) : reply};
  }
  bool pageShown(const std::string& title) {
    // Each pass starts a companion process, hence fifteen seconds. A nonzero exit status or a
    // reply without "screen" counts as not shown yet.
    return RunLoop::main().runUntil(
        [&] {
          auto [status, reply] = event({"screen"});
          json shown = reply.is_object() && reply.contains("screen") ? reply["screen"] : json();
          return status == 0 && shown["transition"] == nullptr && shown["web"].is_object() &&
                 shown["web"]["title"] == title && shown["web"]["loading"] == false &&
                 shown["overlay"]["blocksTouches"] == false;
        },
        15);
  }

  static testsupport::ServiceStand* stand_;
  testsupport::TempDir dir_;
};

testsupport::ServiceStand* UserActionsEndToEnd::stand_ = nullptr;

TEST_F(UserActionsEndToEnd, ThePersonSignsInThenCancelsASecondSignIn) {
  std::string bundle = dir_.path() + "/signin.jsbundle";
  // The script logs the lines the test waits for. The one-second pause lets the first screen slide
  // away before the second sign-in is asked for.
  std::ofstream(bundle) << R"(
    AppRegistry.registerComponent('Halvane', () => () => {
      const auth = NativeModules.OrvoAuth;
      NativeModules.LaunchScreen.hide();
      auth.initialize();
      auth.login('en')
        .then((r) => console.log('SIGNED IN ' + r.profile.data.username))
        .catch((e) => console.log('FIRST FAILED ' + e.code))
        // The first screen is still sliding away when the promise settles.
        .then(() => new Promise((done) => setTimeout(done, 1000)))
        .then(() => auth.login('en'))
        .then(() => console.log('SECOND SIGNED IN'), (e) => console.log('SECOND ' + e.code));
    });)";
  // The app is sent to the stand through the hosts override and the CA file in its environment.
  AppProcess halvane(HALVANE_EXE, {"--data-dir", dir_.path() + "/data", "--js-bundle", bundle},
                     {"ORVOID_HOSTS=" + stand_->stub().hostsOverride(),
                      "ORVOID_CA_FILE=" + stand_->stub().caFile()});
  // No event is sent before launch has finished.
  ASSERT_TRUE(halvane.waitForLine("Launch finished"));

  ASSERT_TRUE(pageShown("OrvoID Sign in"));
  // Each field is given to the companion as "name=value".
  auto [filled, fillReply] = event({"fill", "login", "username=somchai", "password=Passw0rd!"});
  EXPECT_EQ(filled, 0);
  EXPECT_EQ(fillReply, json({{"delivered", true}}));
  ASSERT_TRUE(halvane.waitForLine("SIGNED IN somchai"));

  // The second screen: a button that is not there is refused, Cancel is delivered.
  ASSERT_TRUE(pageShown("OrvoID Sign in"));
  auto [refused, refusal] = event({"tap", "Done"});
  // The companion exits with 1 when the app refuses a touch, 0 when it is delivered, and 2 when
  // its own arguments are wrong, as the loop below checks.
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(refusal, json({{"error", "the screen has no bar button \"Done\""}}));
  auto [tapped, tapReply] = event({"tap", "Cancel"});
  EXPECT_EQ(tapped, 0);
  EXPECT_EQ(tapReply, json({{"delivered", true}}));
  ASSERT_TRUE(halvane.waitForLine("SECOND AUTH_CANCELLED"));
  // Each sign-in settled once: one success line and one line for the second outcome.
  EXPECT_EQ(halvane.count("SIGNED IN"), 1);
  EXPECT_EQ(halvane.count("SECOND "), 1);

  // The companion's own argument checks.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"fill"},
                                              {"fill", "login", "username"},
                                              {"tap"},
                                              {"click"},
                                              {"screen", "extra"}}) {
    EXPECT_EQ(event(bad).first, 2) << bad[0] << " " << bad.size();
  }
  // SIGTERM must end the app with status 0.
  halvane.signal(SIGTERM);
  EXPECT_EQ(halvane.wait(), 0);
}

}  // namespace
