// The web sign-in controller against the stand-in service's member pages.
#include "identity_sdk/OrvoIDService.h"
#include "identity_sdk/QVLanguage.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/hud/ProgressOverlay.h"
#include "platform/services/DeviceIdentifierStore.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "testing/identity_stub/PlainHTTPRecorder.h"
#include "tests/sign_in/SignInFixture.h"
#include "tests/support/TestEnvironment.h"

namespace signin {
namespace {

using identitystub::StubReply;
using nlohmann::json;
using platform::ProgressOverlay;

// The only failure text the screen reports in these tests; it is in English because SetUp sets
// "en".
constexpr const char* kInternet =
    "Something went wrong. Please check your internet connection and try again.";

// Reads a value back from the SDK's keyed store by the key the SDK saved it under.
std::string stored(const std::string& key) {
  return OrvoIDAuthentication::getPassForKey(key);
}

using WebSignInTest = SignInTest;

TEST_F(WebSignInTest, WholeRoadFromPresentingToLoginSuccess) {
  auto controller = makeController();
  ASSERT_TRUE(controller);
  // The weak pointer shows at the end that no other owner is left once the test drops its own
  // references.
  std::weak_ptr<OrvoIDWebViewController> weakController = controller;
  auto navigation = present(controller);
  auto webView = controller->webView();
  ASSERT_TRUE(webView);

  // The first load shows the overlay with the gradient mask until the page is there.
  EXPECT_TRUE(ProgressOverlay::isVisible());
  EXPECT_EQ(ProgressOverlay::state().mask, platform::ProgressOverlayMaskType::Gradient);
  ASSERT_TRUE(waitForPage(*webView, "OrvoID Sign in"));
  EXPECT_FALSE(ProgressOverlay::isVisible());
  // The load counter is back to zero once the page has finished, which is when the overlay goes.
  EXPECT_EQ(controller->webViewLoads(), 0);

  // Exactly one GET of the login page, and its query carries the redirect scheme, the device kind,
  // the language, the flow and this device's identifier.
  auto pages = stub_->requestsTo("GET", "/member/login");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].queryValue("redirect_uri"), "orvoid://");
  EXPECT_EQ(pages[0].queryValue("device"), "iphone");
  EXPECT_EQ(pages[0].queryValue("lang"), "en");
  EXPECT_EQ(pages[0].queryValue("flow"), "code");
  EXPECT_EQ(pages[0].queryValue("device_id"),
            platform::DeviceIdentifierStore::shared().identifier());

  // At the moment of the report the dismissal has been asked for and has not ended yet.
  bool dismissingAtReport = false, overlayAtReport = true;
  // onReport runs inside the delegate call, so it records the dismissal and the overlay as they
  // stood at that moment.
  delegate_->onReport = [&] {
    dismissingAtReport = navigation->isBeingDismissed() && root_->presentedViewController();
    overlayAtReport = ProgressOverlay::isVisible();
  };
  ASSERT_TRUE(webView->submitForm("login", {{"username", "somchai"}, {"password", "Passw0rd!"}}));
  ASSERT_TRUE(pumpUntil([&] { return delegate_->reports() > 0; }));
  // Settling after the first report lets a second report show up in the counts below.
  settle();

  EXPECT_EQ(delegate_->successes, 1);
  EXPECT_EQ(delegate_->reports(), 1);
  EXPECT_EQ(delegate_->profile["data"]["username"], "somchai");
  EXPECT_TRUE(dismissingAtReport);
  EXPECT_FALSE(overlayAtReport);

  // The parent tokens the page handed over, and the app's own tokens traded for them.
  auto parent = stub_->tokens().lookup(stored("accessToken1st"));
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->clientId, identitystub::TokenModel::kParentClientId);
  auto parentRefresh = stub_->tokens().lookup(stored("refreshToken1st"));
  ASSERT_TRUE(parentRefresh);
  EXPECT_TRUE(parentRefresh->isRefreshToken);
  auto child = stub_->tokens().lookup(stored("accessToken2st"));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->clientId, identitystub::TokenModel::kAppClientId);
  EXPECT_FALSE(stored("refreshToken2st").empty());
  // The expiry is the fixed test time plus 3600 seconds, written with six decimals: 1700000000.25
  // + 3600 is "1700003600.250000".
  EXPECT_EQ(stored(kExpiryKey), "1700003600.250000");

  // Only after the dismissal has ended and the test's own references are dropped can the
  // controller be released.
  ASSERT_TRUE(pumpUntil([&] { return !root_->presentedViewController(); }));
  navigation.reset();
  controller.reset();
  settle();
  EXPECT_TRUE(weakController.expired());
  EXPECT_EQ(delegate_->reports(), 1);
}

TEST_F(WebSignInTest, ViewSetUp) {
  for (bool hideCancel : {false, true}) {
    SCOPED_TRACE(hideCancel ? "Cancel hidden" : "Cancel shown");
    OrvoIDAuthentication::sharedInstance()->setHideCancelButton(hideCancel);
    // The status bar is hidden before presenting; the check below expects the screen to show it
    // again.
    platform::UIApplication::sharedApplication().setStatusBarHidden(true);
    auto controller = makeController();
    auto navigation = present(controller);

    auto cancel = controller->navigationItem()->leftBarButtonItem();
    if (hideCancel) {
      EXPECT_FALSE(cancel);
    } else {
      ASSERT_TRUE(cancel);
      EXPECT_EQ(cancel->title(), "Cancel");
      EXPECT_EQ(cancel->style(), platform::UIBarButtonItemStyle::Plain);
      EXPECT_TRUE(platform::sameColor(cancel->tintColor(), platform::UIColor::whiteColor()));
    }
    auto bar = navigation->navigationBar();
    EXPECT_TRUE(platform::sameColor(bar->barTintColor(), platform::UIColor::redColor()));
    EXPECT_TRUE(bar->isTranslucent());
    ASSERT_EQ(bar->titleTextAttributes().count(platform::UITextAttributeTextColor), 1u);
    EXPECT_TRUE(
        platform::sameColor(bar->titleTextAttributes().at(platform::UITextAttributeTextColor),
                            platform::UIColor::whiteColor()));
    EXPECT_FALSE(platform::UIApplication::sharedApplication().isStatusBarHidden());
    EXPECT_EQ(controller->preferredStatusBarStyle(), platform::UIStatusBarStyle::LightContent);
    EXPECT_EQ(controller->navigationItem()->title(), "Login with OrvoID");
    ASSERT_TRUE(controller->url());
    // rfind with position 0 is a prefix test: the address starts with the production member host
    // followed by the login path.
    EXPECT_EQ(
        controller->url()->rfind(
            OrvoIDService::baseURL(OrvoIDService::Role::MemberWeb, false) + "/member/login?", 0),
        0u);
    ASSERT_TRUE(waitForPage(*controller->webView(), "OrvoID Sign in"));
    // Dismissing without animation and waiting leaves the root bare for the next iteration, and
    // for the check that no report came.
    root_->dismissViewControllerAnimated(false, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !root_->presentedViewController(); }));
  }
  EXPECT_EQ(delegate_->reports(), 0);
}

TEST_F(WebSignInTest, PageAddresses) {
  struct Case {
    const char* name;
    unsigned long type;
    bool dev;
    platform::UIUserInterfaceIdiom idiom;
    const char* appID;
    const char* expectedPathAndQuery;  // after the host; "" for no address
  };
  using I = platform::UIUserInterfaceIdiom;
  // The device identifier is appended after "device_id=" at the end of every expected address.
  const std::string id = platform::DeviceIdentifierStore::shared().identifier();
  const Case cases[] = {
      {"login", 0, false, I::Phone, "332",
       "/member/login?redirect_uri=orvoid://&device=iphone&client_id=332&secret=S&lang=th"
       "&flow=F&device_id="},
      {"sign-up puts flow before lang", 1, false, I::Phone, "332",
       "/member/signup?redirect_uri=orvoid://&device=iphone&client_id=332&secret=S&flow=F"
       "&lang=th&device_id="},
      {"tablet, development", 0, true, I::Pad, "332",
       "/member/login?redirect_uri=orvoid://&device=ipad&client_id=332&secret=S&lang=th"
       "&flow=F&device_id="},
      // Escaped once as a whole: the blank and the Thai letter, not the ampersand.
      {"values not escaped one by one", 0, false, I::Phone, "a b&c=ก",
       "/member/login?redirect_uri=orvoid://&device=iphone&client_id=a%20b&c=%E0%B8%81&secret=S"
       "&lang=th&flow=F&device_id="},
      // A "%" in a value is escaped too, so an id holding "%41" reaches the page as "%41".
      {"percent in a value", 0, false, I::Phone, "id%41",
       "/member/login?redirect_uri=orvoid://&device=iphone&client_id=id%2541&secret=S&lang=th"
       "&flow=F&device_id="},
      {"unknown type", 2, false, I::Phone, "332", ""},
  };
  QVLanguage::sharedInstance().setCurrentLanguage("th");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrvoIDAuthentication::sharedInstance()->setIsDevMode(c.dev);
    platform::UIDevice::currentDevice().setUserInterfaceIdiom(c.idiom);
    // Built directly instead of from the storyboard, since only the address builder is called and
    // nothing is presented.
    auto controller = std::make_shared<OrvoIDWebViewController>();
    controller->setAppID(c.appID);
    controller->setSecretKey("S");
    controller->setFlowType("F");
    // Captures the console only while this object lives, so each case sees just the single line
    // that getUrlWithType logs.
    platform::ConsoleCapture console(true);
    auto address = controller->getUrlWithType(c.type);
    // The first character is tested, so an empty expected text selects the "no address" branch;
    // only type 2 uses it.
    if (*c.expectedPathAndQuery) {
      const std::string expected = OrvoIDService::baseURL(OrvoIDService::Role::MemberWeb, c.dev) +
                                   c.expectedPathAndQuery + id;
      EXPECT_EQ(address, expected);
      EXPECT_EQ(console.lines(), std::vector<std::string>{"OPEN WEB : " + expected});
    } else {
      EXPECT_FALSE(address);
      EXPECT_EQ(console.lines(), std::vector<std::string>{"OPEN WEB : (null)"});
    }
  }
  // Leaves the shared SDK in production mode for whatever runs next.
  OrvoIDAuthentication::sharedInstance()->setIsDevMode(false);
}

TEST_F(WebSignInTest, MemberPageAddressBuilders) {
  auto sdk = OrvoIDAuthentication::sharedInstance();
  const std::string prod = OrvoIDService::baseURL(OrvoIDService::Role::MemberWeb, false);
  const std::string dev = OrvoIDService::baseURL(OrvoIDService::Role::MemberWeb, true);
  auto& device = platform::UIDevice::currentDevice();
  for (bool devMode : {false, true}) {
    SCOPED_TRACE(devMode ? "development" : "production");
    sdk->setIsDevMode(devMode);
    const std::string own = devMode ? dev : prod;
    // The model text decides the device value: "iPhone Simulator" gives "iphone", while "iPad" is
    // passed on as "iPad". The secret with a blank is not escaped, and a missing language is
    // written as "(null)".
    device.setModel("iPhone Simulator");
    EXPECT_EQ(sdk->getURLForgetPassword("332", "s e", "en"),
              own + "/member/recovery?client_id=9&device=iphone&app_id=332&secretkey=s e&lang=en");
    device.setModel("iPad");
    EXPECT_EQ(sdk->getURLRegister("332", "s", std::nullopt),
              own + "/member/register?client_id=9&device=iPad&app_id=332&secretkey=s&lang=(null)");
    // Policy and help live only in production.
    EXPECT_EQ(sdk->getURLPolicyByLanguage("th"), prod + "/privacy/policy?lang=th");
    EXPECT_EQ(sdk->getURLHelpByLanguage("en"), prod + "/about?client_id=29&lang=en#showcase6");
  }
  sdk->setIsDevMode(false);
}

// The JSON text is percent-encoded as a form field and appended to the callback address, the way a
// page hands a value over.
std::string encoded(const json& value) {
  return platform::percentEncodeFormField(value.dump());
}

// Calls the web view delegate's should-start-load method directly with each address. allowed false
// means the screen took the address over instead of loading it; it then either exchanges a token,
// reports or reloads the login page.
TEST_F(WebSignInTest, CallbackInterception) {
  struct Case {
    const char* name;
    std::string address;
    unsigned long pageType;
    bool allowed;
    std::optional<std::string> exchangedToken;  // the access token the service receives
    std::optional<std::string> parentRefresh;   // the refresh token the exchange keeps
    int pageErrors;                             // loginPageError reports
    bool loginPageLoaded;                       // the member login page loads again
  };
  const json tokens = {{"access_token", "A"}, {"refresh_token", "R"}};
  const Case cases[] = {
      {"login success", "orvoid://login_success?" + encoded(tokens), 0, false, "A", "R", 1, false},
      {"scheme and question mark", "orvoid://?" + encoded(tokens), 0, false, "A", "R", 1, false},
      {"scheme alone", "orvoid://" + encoded(tokens), 0, false, "A", "R", 1, false},
      {"markers removed inside values",
       "orvoid://login_success?" +
           encoded({{"access_token", "xlogin_successyorvoid://z"}, {"refresh_token", "R"}}),
       0, false, "xyz", "R", 1, false},
      {"object without access token", "orvoid://" + encoded({{"refresh_token", "R"}}), 0, false,
       std::nullopt, std::nullopt, 1, false},
      {"access token not a text", "orvoid://" + encoded({{"access_token", 5}}), 0, false,
       std::nullopt, std::nullopt, 1, false},
      {"register success", "orvoid://register_success", 1, true, std::nullopt, std::nullopt, 0,
       true},
      {"forgot password success with more", "orvoid://forgetpassword_success?x=1", 0, true,
       std::nullopt, std::nullopt, 0, true},
      {"user skip", "orvoid://user_skip", 0, true, std::nullopt, std::nullopt, 0, false},
      {"array is no object", "orvoid://" + encoded(json::array({1})), 0, true, std::nullopt,
       std::nullopt, 0, false},
      {"other letter case", "ORVOID://login_success?" + encoded(tokens), 0, true, std::nullopt,
       std::nullopt, 0, false},
      {"other scheme", "https://example.org/orvoid://" + encoded(tokens), 0, true, std::nullopt,
       std::nullopt, 0, false},
      {"does not decode", "orvoid://%ZZ" + encoded(tokens), 0, true, std::nullopt, std::nullopt, 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new delegate per case, which makeController hands to the controller, so each case's counts
    // start at zero.
    delegate_ = std::make_shared<RecordingDelegate>();
    auto controller = makeController(c.pageType);
    auto navigation = present(controller);
    auto webView = controller->webView();
    ASSERT_TRUE(waitForPage(*webView, c.pageType == 0 ? "OrvoID Sign in" : "OrvoID Sign up"));
    // Clearing requests here leaves only this case's exchange and login-page requests in the
    // counts below.
    stub_->clearRequests();
    const auto shownBefore = ProgressOverlay::timesShown();
    // refresh1st is cleared, so the check below sees only what this case's hand-over stored.
    OrvoIDAuthentication::sharedInstance()->updateState([](auto& s) { s.refresh1st.reset(); });

    bool allowed = controller->webView(*webView, platform::requestWithURL(c.address),
                                       platform::UIWebViewNavigationType::Other);
    EXPECT_EQ(allowed, c.allowed);
    // The long wait is used only when a report is expected. Otherwise a short 0.3 seconds gives a
    // stray report time to appear, and the result is not checked.
    pumpUntil([&] { return delegate_->reports() > 0; }, c.pageErrors ? 10 : 0.3);
    if (c.loginPageLoaded) {
      EXPECT_TRUE(waitForPage(*webView, "OrvoID Sign in"));
    }
    settle();

    // Only the hand-over cases may post to the token endpoint, and each of them exactly once,
    // carrying the cleaned access token.
    auto exchanges = stub_->requestsTo("POST", "/rest/oauth2app/token");
    if (c.exchangedToken) {
      ASSERT_EQ(exchanges.size(), 1u);
      EXPECT_EQ(exchanges[0].form()["access_token"], *c.exchangedToken);
      EXPECT_EQ(OrvoIDAuthentication::sharedInstance()->state().refresh1st, c.parentRefresh);
    } else {
      EXPECT_TRUE(exchanges.empty());
    }
    EXPECT_EQ(delegate_->errors, c.pageErrors);
    EXPECT_EQ(delegate_->reports(), c.pageErrors);
    if (c.pageErrors) {
      EXPECT_EQ(delegate_->message, kInternet);
      EXPECT_TRUE(navigation->isBeingDismissed() || !root_->presentedViewController());
      // The overlay came up for the hand-over and went with its end.
      EXPECT_GT(ProgressOverlay::timesShown(), shownBefore);
      EXPECT_FALSE(ProgressOverlay::isVisible());
    }
    // Register and forgot-password successes load the member login page once more; no other case
    // loads it.
    EXPECT_EQ(stub_->requestsTo("GET", "/member/login").size(), c.loginPageLoaded ? 1u : 0u);

    root_->dismissViewControllerAnimated(false, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !root_->presentedViewController(); }));
  }
}

TEST_F(WebSignInTest, LoadCountingAndTheOverlay) {
  struct Case {
    const char* name;
    // In the loads and overlay columns of the cases below, "two start, one finishes" goes 1, 2, 1,
    // so the overlay stays. "Finish below zero" goes 1, 0, -1 and still dismisses. A WebKit 101
    // failure lowers the counter and takes the overlay down only when the counter reaches zero.
    // Real URL failures reset it to zero and report each time.
    std::vector<long> events;  // 0 start, 1 finish, other: failure with that code
    int loads;
    bool overlay;
    int pageErrors;
  };
  const Case cases[] = {
      {"two start, one finishes", {0, 0, 1}, 1, true, 0},
      {"both finish", {0, 0, 1, 1}, 0, false, 0},
      {"cancelled load leaves the overlay", {0, -999}, 0, true, 0},
      // Nothing else will take the overlay down once no counted load is left.
      {"cannot show the address", {0, 101}, 0, false, 0},
      {"cannot show the address while a load runs", {0, 0, 101}, 1, true, 0},
      {"finish below zero still dismisses", {0, 1, 1}, -1, false, 0},
      {"real failure resets and reports", {0, 0, -1004}, 0, false, 1},
      {"each real failure reports", {0, -1001, 0, -1200}, 0, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_ = std::make_shared<RecordingDelegate>();
    auto controller = makeController();
    auto navigation = present(controller);
    auto webView = controller->webView();
    ASSERT_TRUE(waitForPage(*webView, "OrvoID Sign in"));

    platform::ConsoleCapture console(true);
    for (long event : c.events) {
      if (event == 0) {
        controller->webViewDidStartLoad(*webView);
        EXPECT_TRUE(ProgressOverlay::isVisible());
      } else if (event == 1) {
        controller->webViewDidFinishLoad(*webView);
      } else {
        platform::WebViewError error;
        // Only 101 is sent in the WebKit domain; -999 and the other codes are sent as URL loading
        // errors.
        error.domain = event == 101 ? platform::WebKitErrorDomain : platform::NSURLErrorDomain;
        error.code = event;
        controller->webView(*webView, error);
      }
    }
    EXPECT_EQ(controller->webViewLoads(), c.loads);
    EXPECT_EQ(ProgressOverlay::isVisible(), c.overlay);
    EXPECT_EQ(delegate_->errors, c.pageErrors);
    EXPECT_EQ(delegate_->reports(), c.pageErrors);
    if (c.pageErrors) {
      EXPECT_EQ(delegate_->message, kInternet);
      EXPECT_TRUE(navigation->isBeingDismissed());
    }
    // The log line for an ignored cancellation must appear exactly when the case sends -999.
    const bool cancelled = std::find(c.events.begin(), c.events.end(), -999) != c.events.end();
    EXPECT_EQ(console.contains("Ignore NSURLErrorDomain error (-999)"), cancelled);

    root_->dismissViewControllerAnimated(false, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !root_->presentedViewController(); }));
    // Some cases end with the overlay up, so it is taken down here before the next case.
    ProgressOverlay::dismiss();
  }
}

TEST_F(WebSignInTest, PageLoadFailureReportsOnce) {
  // A dropped connection for the login page makes the first load fail. The short suite timeouts
  // keep the wait brief, and the result is one report, the overlay gone and the screen dismissed.
  stub_->script("GET", "/member/login", StubReply::dropped());
  auto controller = makeController();
  auto navigation = present(controller);
  ASSERT_TRUE(pumpUntil([&] { return delegate_->reports() > 0; }));
  settle();
  EXPECT_EQ(delegate_->errors, 1);
  EXPECT_EQ(delegate_->reports(), 1);
  EXPECT_EQ(delegate_->message, kInternet);
  EXPECT_FALSE(ProgressOverlay::isVisible());
  EXPECT_TRUE(pumpUntil([&] { return !root_->presentedViewController(); }));
}

// A login page that would send the member to plain http (the credentials they type, a link they
// follow, a refresh or a redirect): nothing goes there, and the screen fails as for any page that
// cannot load. That holds too for an https address written without "//" (`https:PORT/...`), which
// libcurl would read as plain http to a host named "https". Each case has a plain-http recorder of
// its own, which also stands as the http proxy: whatever the case sends in clear reaches it,
// whatever host it names. The recorder's `fillIn` writes its address into the case's texts.
TEST_F(WebSignInTest, ALoginPageThatLeadsToPlainHttpFailsWithTheInternetText) {
  struct Case {
    const char* name;
    std::string content;                            // the login page, or where it redirects to
    std::function<bool(platform::UIWebView&)> act;  // none: the page moves on by itself
    bool redirect = false;
  };
  auto signIn = [](platform::UIWebView& w) {
    return w.submitForm("login", {{"username", "somchai"}, {"password", "Passw0rd!"}});
  };
  auto help = [](platform::UIWebView& w) { return w.clickLink("help"); };
  const std::string fields =
      "'><input name='username'><input type='password' name='password'></form>";
  const Case cases[] = {
      {"form posts the credentials",
       "<form id='login' method='post' action='{http}/member/login" + fields, signIn},
      {"link", "<a id='help' href='{http}/help'>Help</a>", help},
      {"form posts the credentials to https without //",
       "<form id='login' method='post' action='https:{port}/member/login" + fields, signIn},
      {"link to HTTPS without //", "<a id='help' href='HTTPS:{port}/help'>Help</a>", help},
      {"refresh to Https without //",
       "<meta http-equiv='refresh' content='0;url=Https:{port}/member/login'>", nullptr},
      {"redirect to https without //", "https:{port}/member/login", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder per case, so connectionCount counts only what this case sent in clear.
    identitystub::PlainHTTPRecorder plain;
    const std::string content = plain.fillIn(c.content);
    testsupport::ScopedEnvironmentVariable proxy("http_proxy", plain.url(""));
    testsupport::ScopedEnvironmentVariable noProxy("no_proxy", "");
    delegate_ = std::make_shared<RecordingDelegate>();
    // The title matches what waitForPage waits for, so the act cases can wait for the page before
    // acting on it.
    StubReply page = StubReply::text("<title>OrvoID Sign in</title>" + content, 200, "text/html");
    if (c.redirect) {
      // The redirect case replies 302 with the filled-in address as Location, so the web view is
      // led there without any action.
      page = StubReply::text("", 302, "text/html");
      page.headers.emplace_back("Location", content);
    }
    stub_->script("GET", "/member/login", page);
    auto controller = makeController();
    auto navigation = present(controller);
    auto webView = controller->webView();
    if (c.act) {
      ASSERT_TRUE(waitForPage(*webView, "OrvoID Sign in"));
      ASSERT_TRUE(c.act(*webView));
    }
    EXPECT_TRUE(pumpUntil([&] { return delegate_->reports() > 0; }, 5));
    settle();
    EXPECT_EQ(delegate_->errors, 1);
    EXPECT_EQ(delegate_->reports(), 1);
    EXPECT_EQ(delegate_->message, kInternet);
    // The counter is back to zero, so the failure also cleared the overlay's load count.
    EXPECT_EQ(controller->webViewLoads(), 0);
    EXPECT_FALSE(ProgressOverlay::isVisible());
    EXPECT_EQ(plain.connectionCount(), 0u);
    EXPECT_TRUE(pumpUntil([&] { return !root_->presentedViewController(); }));
    // A case that failed leaves its screen up: the next one starts from none.
    if (root_->presentedViewController()) root_->dismissViewControllerAnimated(false, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !root_->presentedViewController(); }));
    ProgressOverlay::dismiss();
  }
}

TEST_F(WebSignInTest, SlowPageKeepsTheOverlayUntilItArrives) {
  auto reply = StubReply::text("<html><title>Slow</title></html>", 200, "text/html");
  // The 0.3 second delay with a check at 0.1 seconds catches the overlay while the page is still
  // on its way.
  reply.delaySeconds = 0.3;
  stub_->script("GET", "/member/login", reply);
  auto controller = makeController();
  auto navigation = present(controller);
  platform::RunLoop::main().runFor(0.1);
  EXPECT_TRUE(ProgressOverlay::isVisible());
  EXPECT_TRUE(ProgressOverlay::state().blocksTouches);
  ASSERT_TRUE(waitForPage(*controller->webView(), "Slow"));
  EXPECT_FALSE(ProgressOverlay::isVisible());
  EXPECT_EQ(delegate_->reports(), 0);
}

// With no history to go back to, Cancel dismisses the screen at once, and the cancel report comes
// only once the dismissal has ended.
TEST_F(WebSignInTest, CancelWithoutHistory) {
  auto controller = makeController();
  auto navigation = present(controller);
  ASSERT_TRUE(waitForPage(*controller->webView(), "OrvoID Sign in"));
  stub_->clearRequests();
  bool presentedAtReport = true;
  delegate_->onReport = [&] { presentedAtReport = root_->presentedViewController() != nullptr; };

  ASSERT_TRUE(controller->navigationItem()->leftBarButtonItem()->tap());
  EXPECT_EQ(delegate_->reports(), 0);  // only once the dismissal has ended
  ASSERT_TRUE(pumpUntil([&] { return delegate_->reports() > 0; }));
  settle();
  EXPECT_EQ(delegate_->cancels, 1);
  EXPECT_EQ(delegate_->reports(), 1);
  EXPECT_FALSE(presentedAtReport);
  // Cancelling sends no request to the stub at all.
  EXPECT_EQ(stub_->requestCount(), 0u);
  EXPECT_FALSE(ProgressOverlay::isVisible());
}

TEST_F(WebSignInTest, CancelWithHistoryLoadsTheLoginPageFirstAndTheReleasedControllerHearsNothing) {
  auto controller = makeController();
  std::weak_ptr<OrvoIDWebViewController> weakController = controller;
  auto navigation = present(controller);
  auto webView = controller->webView();
  ASSERT_TRUE(waitForPage(*webView, "OrvoID Sign in"));
  ASSERT_TRUE(webView->clickLink("signup"));
  ASSERT_TRUE(waitForPage(*webView, "OrvoID Sign up"));
  // Going to the sign-up page gives the web view a history, which makes Cancel load the login page
  // first instead of only dismissing.
  ASSERT_TRUE(webView->canGoBack());

  // The login page the Cancel starts takes a while; the controller is gone before it arrives.
  auto slow = StubReply::text("<html><title>late</title></html>", 200, "text/html");
  slow.delaySeconds = 0.5;
  stub_->script("GET", "/member/login", slow);
  std::weak_ptr<platform::UIWebView> weakWebView = webView;
  bool loadingAtReport = false;
  delegate_->onReport = [&] {
    auto shown = weakWebView.lock();
    loadingAtReport = shown && shown->isLoading();
  };
  auto cancel = controller->navigationItem()->leftBarButtonItem();
  // The test drops its own strong references before the tap and keeps only the Cancel item, so the
  // presentation chain is the one thing holding the controller and web view.
  webView.reset();
  controller.reset();
  navigation.reset();

  ASSERT_TRUE(cancel->tap());
  ASSERT_TRUE(pumpUntil([&] { return delegate_->reports() > 0; }));
  EXPECT_EQ(delegate_->cancels, 1);
  // The cancel is reported while the slow login page is still loading.
  EXPECT_TRUE(loadingAtReport);
  ASSERT_TRUE(pumpUntil([&] { return weakController.expired(); }, 2));
  EXPECT_TRUE(weakWebView.expired());
  // The load it left behind never reports, and the overlay it raised does not stay up.
  EXPECT_FALSE(ProgressOverlay::isVisible());
  // 0.7 seconds is longer than the 0.5 second delay, so the late page has arrived by now and could
  // have caused a report.
  platform::RunLoop::main().runFor(0.7);
  EXPECT_EQ(delegate_->reports(), 1);
  EXPECT_FALSE(ProgressOverlay::isVisible());
}

TEST_F(WebSignInTest, LoadRunningWhenTheControllerGoesReportsNothing) {
  auto slow = StubReply::text("<html><title>late</title></html>", 200, "text/html");
  slow.delaySeconds = 0.5;
  stub_->script("GET", "/member/login", slow);
  auto controller = makeController();
  std::weak_ptr<OrvoIDWebViewController> weakController = controller;
  // The navigation controller that present returns is not kept, so after the dismissal nothing the
  // test holds keeps the controller alive.
  present(controller);
  ASSERT_TRUE(controller->webView()->isLoading());
  EXPECT_TRUE(ProgressOverlay::isVisible());
  controller.reset();
  root_->dismissViewControllerAnimated(false, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return weakController.expired(); }, 2));
  EXPECT_FALSE(ProgressOverlay::isVisible());
  platform::RunLoop::main().runFor(0.7);
  EXPECT_EQ(delegate_->reports(), 0);
  // Exactly one GET of the login page: once the controller is gone, the interrupted load is not
  // retried.
  EXPECT_EQ(stub_->requestsTo("GET", "/member/login").size(), 1u);
}

}  // namespace
}  // namespace signin
