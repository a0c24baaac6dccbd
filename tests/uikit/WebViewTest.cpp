#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPTransport.h"
#include "platform/net/NSHTTPCookieStorage.h"
#include "platform/uikit/UIWebView.h"
#include "testing/identity_stub/HTTPSRecorder.h"
#include "testing/identity_stub/IdentityStub.h"
#include "testing/identity_stub/PlainHTTPRecorder.h"
#include "tests/support/TestEnvironment.h"

namespace platform {
namespace {

using identitystub::IdentityStub;
using identitystub::RecordedRequest;
using identitystub::StubReply;

const char* typeName(UIWebViewNavigationType type) {
  switch (type) {
    case UIWebViewNavigationType::LinkClicked:
      return "link";
    case UIWebViewNavigationType::FormSubmitted:
      return "form";
    case UIWebViewNavigationType::BackForward:
      return "back";
    case UIWebViewNavigationType::Reload:
      return "reload";
    case UIWebViewNavigationType::FormResubmitted:
      return "resubmit";
    case UIWebViewNavigationType::Other:
      return "other";
  }
  return "?";
}

// Writes every call as a line: "ask other /a", "start", "finish", "fail -999". Paths are shown
// without the stub's scheme and host.
class Recorder : public UIWebViewDelegate {
 public:
  std::string origin;
  std::vector<std::string> events;
  std::function<bool(const NSURLRequest&)> allow = [](const NSURLRequest&) { return true; };
  std::function<void()> onFailure;  // runs once, inside the next failure report
  int starts = 0, ends = 0;
  WebViewError lastError;

  bool webView(UIWebView&, const NSURLRequest& request, UIWebViewNavigationType type) override {
    std::string url = request.url;
    if (url.rfind(origin, 0) == 0) url = url.substr(origin.size());
    events.push_back(std::string("ask ") + typeName(type) + " " + url);
    return allow(request);
  }
  void webViewDidStartLoad(UIWebView&) override {
    ++starts;
    events.push_back("start");
  }
  void webViewDidFinishLoad(UIWebView&) override {
    ++ends;
    events.push_back("finish");
  }
  void webView(UIWebView&, const WebViewError& error) override {
    ++ends;
    events.push_back("fail " + std::to_string(error.code));
    lastError = error;
    if (auto hook = std::exchange(onFailure, nullptr)) hook();
  }
};

class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stub = new IdentityStub();
    stub->start();
    HTTPTransport::setTrustedCAFile(stub->caFile());
  }
  static void TearDownTestSuite() {
    HTTPTransport::setTrustedCAFile("");
    delete stub;
    stub = nullptr;
  }
  void SetUp() override {
    recorder->origin = stub->url("");
    webView->setDelegate(recorder);
    NSHTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
    stub->clearRequests();
  }
  void TearDown() override {
    // The rule the load counting relies on: every start has exactly one end.
    EXPECT_EQ(recorder->starts, recorder->ends);
    webView.reset();
    RunLoop::main().runFor(0.05);
    RunLoop::main().reset();
  }

  static void page(const std::string& method, const std::string& path, std::string html,
                   std::vector<std::pair<std::string, std::string>> headers = {},
                   int status = 200) {
    stub->setDefaultHandler(method, path, [=](const RecordedRequest&) {
      StubReply reply = StubReply::text(html, status, "text/html");
      reply.headers = headers;
      return reply;
    });
  }
  void load(const std::string& path) { webView->loadRequest(requestWithURL(stub->url(path))); }
  bool settle() {
    return RunLoop::main().runUntil([&] { return !webView->isLoading(); }, 5);
  }
  std::vector<std::string> takeEvents() { return std::exchange(recorder->events, {}); }

  static IdentityStub* stub;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<UIWebView> webView = std::make_shared<UIWebView>();
};

IdentityStub* WebViewTest::stub = nullptr;

// Trusts another HTTPS server's CA beside the stand-in's while it lives.
class TrustAlso {
 public:
  TrustAlso(const IdentityStub& stub, const identitystub::HTTPSRecorder& other)
      : stub_(stub),
        both_(std::filesystem::temp_directory_path() /
              ("webview-trust-" + std::to_string(other.port()) + ".pem")) {
    {
      std::ifstream in(stub.caFile(), std::ios::binary);
      std::ofstream out(both_, std::ios::binary);
      out << in.rdbuf() << other.caPem();
    }
    HTTPTransport::setTrustedCAFile(both_.string());
  }
  ~TrustAlso() {
    HTTPTransport::setTrustedCAFile(stub_.caFile());
    std::filesystem::remove(both_);
  }

 private:
  const IdentityStub& stub_;
  std::filesystem::path both_;
};

using Events = std::vector<std::string>;

// A plain-http site on 127.0.0.1 while it lives, under whatever name reaches it there. It answers
// each path with what it is given, and keeps the Host and the Cookie header of every request.
class PlainSite {
 public:
  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string html;
  };
  struct Visit {
    std::string host;
    std::optional<std::string> cookie;
  };

  PlainSite() {
    server_.set_tcp_nodelay(true);
    const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      std::optional<std::string> cookie;
      if (request.has_header("Cookie")) cookie = request.get_header_value("Cookie");
      visits_[request.path].push_back({request.get_header_value("Host"), cookie});
      const auto reply = replies_.find(request.path);
      if (reply == replies_.end()) {
        response.status = 404;
        return;
      }
      response.status = reply->second.status;
      for (const auto& [name, value] : reply->second.headers) response.set_header(name, value);
      response.set_content(reply->second.html, "text/html");
    };
    server_.Get(".*", answer);
    server_.Post(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PlainSite() {
    server_.stop();
    serving_.join();
  }
  PlainSite(const PlainSite&) = delete;
  PlainSite& operator=(const PlainSite&) = delete;

  int port() const { return port_; }
  void serve(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  void forgetVisits() {
    std::lock_guard lock(mutex_);
    visits_.clear();
  }
  std::vector<Visit> visits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = visits_.find(path);
    return it == visits_.end() ? std::vector<Visit>{} : it->second;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread serving_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, std::vector<Visit>> visits_;
};

TEST_F(WebViewTest, LinksResolveAgainstThePageAndHistoryGoesBackAndForward) {
  page("GET", "/site/a/index.html",
       "<html><head><title>First &amp; foremost</title></head><body>"
       "<a id='next' href='../b/page.html?x=1'>Next <b>page</b></a>"
       "<a href='/site/a/index.html'>Home</a></body></html>");
  page("GET", "/site/b/page.html", "<title>Second</title><a href='#top'>Top</a>");
  load("/site/a/index.html");
  EXPECT_TRUE(webView->isLoading());
  ASSERT_TRUE(settle());
  EXPECT_EQ(webView->pageTitle(), "First & foremost");
  EXPECT_FALSE(webView->canGoBack());

  EXPECT_FALSE(webView->clickLink("nowhere"));
  ASSERT_TRUE(webView->clickLink("Next page"));  // by text; id "next" would do as well
  ASSERT_TRUE(settle());
  EXPECT_EQ(webView->pageTitle(), "Second");
  EXPECT_EQ(webView->request()->url, stub->url("/site/b/page.html?x=1"));
  ASSERT_TRUE(webView->canGoBack());

  webView->goBack();
  ASSERT_TRUE(settle());
  EXPECT_EQ(webView->pageTitle(), "First & foremost");
  EXPECT_FALSE(webView->canGoBack());
  EXPECT_TRUE(webView->canGoForward());
  webView->goForward();
  ASSERT_TRUE(settle());
  EXPECT_EQ(webView->pageTitle(), "Second");

  EXPECT_EQ(takeEvents(), (Events{"ask other /site/a/index.html", "start", "finish",
                                  "ask link /site/b/page.html?x=1", "start", "finish",
                                  "ask back /site/a/index.html", "start", "finish",
                                  "ask back /site/b/page.html?x=1", "start", "finish"}));
}

TEST_F(WebViewTest, FormsSendTheirFieldsWithTheUsersValues) {
  page("GET", "/form",
       "<form id='login' action='/form/post' method='POST'>"
       "<input type='hidden' name='client_id' value='a&amp;b'>"
       "<input name='username'><input type='password' name='password'>"
       "<input type='checkbox' name='remember' value='yes'>"
       "<input name='off' value='x' disabled><input type='submit' value='Go'></form>"
       "<form id='search' action='/form/find?old=1'><input name='q' value='a b'></form>");
  page("POST", "/form/post", "<title>Posted</title>");
  page("GET", "/form/find", "<title>Found</title>");
  load("/form");
  ASSERT_TRUE(settle());

  EXPECT_FALSE(webView->submitForm("login", {{"nosuchfield", "1"}}));
  EXPECT_FALSE(webView->submitForm("nosuchform", {}));
  ASSERT_TRUE(
      webView->submitForm("login", {{"username", "ann@example.com"}, {"password", "p&=1"}}));
  ASSERT_TRUE(settle());
  EXPECT_EQ(webView->pageTitle(), "Posted");
  auto posts = stub->requestsTo("POST", "/form/post");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "client_id=a%26b&username=ann%40example.com&password=p%26%3D1");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded");

  webView->goBack();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(webView->submitForm("search", {}));
  ASSERT_TRUE(settle());
  auto finds = stub->requestsTo("GET", "/form/find");
  ASSERT_EQ(finds.size(), 1u);
  EXPECT_EQ(finds[0].rawQuery, "q=a%20b");
  EXPECT_EQ(recorder->events[recorder->events.size() - 3], "ask form /form/find?q=a%20b");
}

TEST_F(WebViewTest, RedirectFinishesThenNavigatesThroughTheDelegateAndCarriesCookies) {
  page("GET", "/start", "<title>Start</title>");
  page("POST", "/login", "", {{"Location", "/welcome"}, {"Set-Cookie", "session=s1; Path=/"}}, 302);
  page("GET", "/welcome", "<title>Welcome</title>");
  page("GET", "/page", "<form id='f' action='/login' method='post'><input name='u'></form>");
  load("/page");
  ASSERT_TRUE(settle());
  takeEvents();
  ASSERT_TRUE(webView->submitForm("f", {{"u", "ann"}}));
  ASSERT_TRUE(settle());
  EXPECT_EQ(takeEvents(), (Events{"ask form /login", "start", "finish", "ask other /welcome",
                                  "start", "finish"}));
  auto welcome = stub->requestsTo("GET", "/welcome");
  ASSERT_EQ(welcome.size(), 1u);  // 302 after a POST turns into a GET
  EXPECT_EQ(welcome[0].header("Cookie"), "session=s1");
  // The redirect itself is no history entry: back goes to the page with the form.
  webView->goBack();
  ASSERT_TRUE(settle());
  EXPECT_EQ(webView->request()->url, stub->url("/page"));
}

TEST_F(WebViewTest, RedirectFromHttpsToPlainHttpFailsAndSendsNothingThere) {
  identitystub::PlainHTTPRecorder plain;
  page("GET", "/page",
       "<form id='f' action='/login' method='post'><input name='u'><input name='p'></form>");
  for (int status : {302, 307}) {
    SCOPED_TRACE(status);
    page("POST", "/login", "", {{"Location", plain.url("/welcome")}}, status);
    load("/page");
    ASSERT_TRUE(settle());
    takeEvents();
    ASSERT_TRUE(webView->submitForm("f", {{"u", "ann"}, {"p", "secret"}}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(takeEvents(), (Events{"ask form /login", "start",
                                    "fail " + std::to_string(kHTTPErrorSecureConnectionFailed)}));
    EXPECT_EQ(webView->request()->url, stub->url("/page"));
  }
  EXPECT_EQ(stub->requestsTo("POST", "/login").size(), 2u);
  EXPECT_EQ(plain.connectionCount(), 0u);
}

TEST_F(WebViewTest, RedirectToAnotherHttpsHostIsFollowedAsInABrowser) {
  identitystub::HTTPSRecorder other;
  page("GET", "/elsewhere", "", {{"Location", other.url("/welcome")}}, 302);
  {
    TrustAlso trust(*stub, other);
    load("/elsewhere");
    ASSERT_TRUE(settle());
  }
  EXPECT_EQ(takeEvents(), (Events{"ask other /elsewhere", "start", "finish",
                                  "ask other " + other.url("/welcome"), "start", "finish"}));
  EXPECT_EQ(webView->request()->url, other.url("/welcome"));
  ASSERT_EQ(other.connectionCount(), 1u);
  EXPECT_EQ(other.received()[0].rfind("GET /welcome HTTP/1.1\r\n", 0), 0u);
}

// Whichever way a page that came over https moves on, it never takes the member to plain http:
// what would go along (a form's credentials, the cookies, tokens in the address) would travel in
// clear. Nothing reaches the http server; the load fails as a refused redirect does. An https
// address written without "//" (`https:PORT/x`) cannot be read as `scheme://host`, and plain http
// to a host named "https" is what libcurl would guess for it: it is refused as a bad address.
//
// Each case has a plain-http recorder of its own, which also stands as the http proxy: whatever
// the case sends in clear reaches it, whatever host it names. The recorder's `fillIn` writes its
// address into the case's texts.
TEST_F(WebViewTest, AnHttpsPageIsNeverLeftForPlainHttp) {
  const std::string insecure = "fail " + std::to_string(kHTTPErrorSecureConnectionFailed);
  const std::string badAddress = "fail " + std::to_string(kHTTPErrorBadURL);
  struct Case {
    const char* name;
    std::string html;
    std::function<bool(UIWebView&)> act;  // the member's move; none for a refresh
    Events expected;                      // after the page's own load
    std::string location = "";            // where /bounce redirects to
  };
  auto click = [](UIWebView& w) { return w.clickLink("go"); };
  auto find = [](UIWebView& w) { return w.submitForm("f", {{"q", "x"}}); };
  auto signIn = [](UIWebView& w) {
    return w.submitForm("f", {{"username", "ann"}, {"password", "secret"}});
  };
  const std::string signInFields =
      "'><input name='username'><input type='password' name='password'></form>";
  const Case cases[] = {
      {"link",
       "<a id='go' href='{http}/link?token=T'>Go</a>",
       click,
       {"ask link {http}/link?token=T", "start", insecure}},
      {"link with the scheme in capitals",
       "<a id='go' href='HTTP://127.0.0.1:{port}/caps'>Go</a>",
       click,
       {"ask link HTTP://127.0.0.1:{port}/caps", "start", insecure}},
      {"form GET",
       "<form id='f' action='{http}/find'><input name='q'></form>",
       find,
       {"ask form {http}/find?q=x", "start", insecure}},
      {"form POST",
       "<form id='f' method='post' action='{http}/login" + signInFields,
       signIn,
       {"ask form {http}/login", "start", insecure}},
      {"meta refresh",
       "<meta http-equiv='refresh' content='0;url={http}/refresh'>",
       nullptr,
       {"ask other {http}/refresh", "start", insecure}},
      {"link to a redirect",
       "<a id='go' href='/bounce'>Go</a>",
       click,
       {"ask link /bounce", "start", insecure},
       "{http}/bounced"},
      {"link to https without //",
       "<a id='go' href='https:{port}/link?token=T'>Go</a>",
       click,
       {"ask link https:{port}/link?token=T", "start", badAddress}},
      {"link to HTTPS without //",
       "<a id='go' href='HTTPS:{port}/caps'>Go</a>",
       click,
       {"ask link HTTPS:{port}/caps", "start", badAddress}},
      {"form GET to https without //",
       "<form id='f' action='https:{port}/find'><input name='q'></form>",
       find,
       {"ask form https:{port}/find?q=x", "start", badAddress}},
      {"form POST to Https without //",
       "<form id='f' method='post' action='Https:{port}/member/login" + signInFields,
       signIn,
       {"ask form Https:{port}/member/login", "start", badAddress}},
      {"meta refresh to https without //",
       "<meta http-equiv='refresh' content='0;url=https:{port}/refresh'>",
       nullptr,
       {"ask other https:{port}/refresh", "start", badAddress}},
      // The redirect itself is followed as ever; the address it names is what is refused.
      {"link to a redirect to https without //",
       "<a id='go' href='/bounce'>Go</a>",
       click,
       {"ask link /bounce", "start", "finish", "ask other https:{port}/bounced", "start",
        badAddress},
       "https:{port}/bounced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    identitystub::PlainHTTPRecorder plain;
    testsupport::ScopedEnvironmentVariable proxy("http_proxy", plain.url(""));
    testsupport::ScopedEnvironmentVariable noProxy("no_proxy", "");
    if (!c.location.empty())
      page("GET", "/bounce", "", {{"Location", plain.fillIn(c.location)}}, 302);
    // The page's cookie would go along to the same host's plain port.
    page("GET", "/secure", "<title>Secure</title>" + plain.fillIn(c.html),
         {{"Set-Cookie", "session=s1; Path=/"}});
    load("/secure");
    ASSERT_TRUE(settle());
    recorder->lastError = {};
    if (c.act) {
      ASSERT_TRUE(c.act(*webView));
    }
    Events expected = {"ask other /secure", "start", "finish"};
    for (const auto& event : c.expected) expected.push_back(plain.fillIn(event));
    RunLoop::main().runUntil([&] { return recorder->events.size() >= expected.size(); }, 5);
    EXPECT_EQ(takeEvents(), expected);
    EXPECT_EQ(recorder->lastError.domain, NSURLErrorDomain);
    EXPECT_FALSE(webView->isLoading());
    EXPECT_EQ(webView->request()->url, stub->url("/secure"));
    EXPECT_EQ(plain.connectionCount(), 0u);
  }
}

// An address can name 127.0.0.1 where libcurl does not read its host: after a single slash
// (`https:/other/x?r=https://127.0.0.1/`) the host is "other". A page of 127.0.0.1 that links,
// posts, refreshes or redirects there sends 127.0.0.1's cookie nowhere else, over https or in
// clear, and what the other host answers sets no cookie of 127.0.0.1. "localhost" stands for the
// other host: another host to the cookies and to libcurl, which reaches the same server here.
TEST_F(WebViewTest, CookiesGoOnlyWithTheHostLibcurlReadsInTheAddress) {
  struct Case {
    const char* name;
    std::string html;
    std::function<bool(UIWebView&)> act;  // none for a refresh
  };
  auto click = [](UIWebView& w) { return w.clickLink("go"); };
  const Case cases[] = {
      {"link", "<a id='go' href='{target}'>Go</a>", click},
      {"form", "<form id='f' method='post' action='{target}'><input name='q'></form>",
       [](UIWebView& w) {
         return w.submitForm("f", {{"q", "x"}});
       }},
      {"meta refresh", "<meta http-equiv='refresh' content='0;url={target}'>", nullptr},
      {"redirect", "<a id='go' href='/bounce'>Go</a>", click},
  };
  PlainSite plain;
  // Each family of pages: its 127.0.0.1 address, the other host's address, how to serve a path
  // there, and the Host and Cookie headers of each request that reached a path.
  struct Family {
    std::string name;
    std::string origin;
    std::string otherHost;  // the Host header of a request to the other host
    std::string target;
    std::function<void(const std::string& path, const PlainSite::Reply&)> serve;
    std::function<std::vector<PlainSite::Visit>(const std::string& path)> visits;
  };
  const std::string stubPort = std::to_string(stub->port());
  const std::string plainPort = std::to_string(plain.port());
  const Family families[] = {
      {"https", stub->url(""), "localhost:" + stubPort,
       "https:/localhost:" + stubPort + "/elsewhere?r=https://127.0.0.1/",
       [](const std::string& path, const PlainSite::Reply& reply) {
         for (const char* method : {"GET", "POST"}) {
           page(method, path, reply.html, reply.headers, reply.status);
         }
       },
       [](const std::string& path) {
         std::vector<PlainSite::Visit> visits;
         for (const auto& request : stub->requests()) {
           if (request.path == path) visits.push_back({request.host, request.header("Cookie")});
         }
         return visits;
       }},
      {"plain http", "http://127.0.0.1:" + plainPort, "localhost:" + plainPort,
       "http:/localhost:" + plainPort + "/elsewhere#https://127.0.0.1/",
       [&plain](const std::string& path, const PlainSite::Reply& reply) {
         plain.serve(path, reply);
       },
       [&plain](const std::string& path) { return plain.visits(path); }},
  };
  for (const auto& family : families) {
    for (const auto& c : cases) {
      SCOPED_TRACE(family.name + " " + c.name);
      NSHTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
      stub->clearRequests();
      plain.forgetVisits();
      std::string html = c.html;
      if (const auto at = html.find("{target}"); at != std::string::npos) {
        html.replace(at, std::string("{target}").size(), family.target);
      }
      family.serve("/page", {200, {{"Set-Cookie", "sid=COOKIESECRET; Path=/"}}, html});
      family.serve("/bounce", {302, {{"Location", family.target}}, ""});
      family.serve("/elsewhere",
                   {200, {{"Set-Cookie", "planted=1; Path=/"}}, "<title>Else</title>"});
      webView->loadRequest(requestWithURL(family.origin + "/page"));
      ASSERT_TRUE(settle());
      if (c.act) {
        ASSERT_TRUE(c.act(*webView));
      }
      ASSERT_TRUE(RunLoop::main().runUntil(
          [&] { return !family.visits("/elsewhere").empty() && !webView->isLoading(); }, 5));
      const auto visits = family.visits("/elsewhere");
      ASSERT_EQ(visits.size(), 1u);
      EXPECT_EQ(visits[0].host, family.otherHost);
      EXPECT_EQ(visits[0].cookie, std::nullopt);
      EXPECT_EQ(NSHTTPCookieStorage::sharedHTTPCookieStorage().cookieHeaderForURL(family.origin),
                "sid=COOKIESECRET");
      takeEvents();
    }
  }
}

// What the rule leaves alone: other https hosts (also through a scheme-relative link, which stays
// https), the host's own loads of http pages, going back and forward to them, and an http page's
// own links and forms.
TEST_F(WebViewTest, OtherHttpsHostsAndTheHostsOwnHttpLoadsAreFollowed) {
  identitystub::HTTPSRecorder other;
  identitystub::PlainHTTPRecorder plain(
      "<title>Plain</title><a id='next' href='/next'>Next</a>"
      "<form id='f' method='post' action='/post'><input name='u'></form>");
  std::string schemeRelative = other.url("/schemeless");
  schemeRelative.erase(0, std::string("https:").size());
  page("GET", "/secure",
       "<a id='other' href='" + other.url("/next") + "'>Other</a><a id='schemeless' href='" +
           schemeRelative + "'>Schemeless</a>");
  TrustAlso trust(*stub, other);

  load("/secure");
  ASSERT_TRUE(settle());
  ASSERT_TRUE(webView->clickLink("other"));
  ASSERT_TRUE(settle());
  webView->goBack();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(webView->clickLink("schemeless"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(webView->request()->url, other.url("/schemeless"));
  EXPECT_EQ(other.connectionCount(), 2u);

  webView->goBack();
  ASSERT_TRUE(settle());
  webView->loadRequest(requestWithURL(plain.url("/page")));
  ASSERT_TRUE(settle());
  webView->goBack();
  ASSERT_TRUE(settle());
  webView->goForward();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(webView->clickLink("next"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(webView->submitForm("f", {{"u", "ann"}}));
  ASSERT_TRUE(settle());
  EXPECT_EQ(webView->request()->url, plain.url("/post"));

  EXPECT_EQ(takeEvents(), (Events{"ask other /secure",
                                  "start",
                                  "finish",  //
                                  "ask link " + other.url("/next"),
                                  "start",
                                  "finish",  //
                                  "ask back /secure",
                                  "start",
                                  "finish",  //
                                  "ask link " + other.url("/schemeless"),
                                  "start",
                                  "finish",  //
                                  "ask back /secure",
                                  "start",
                                  "finish",  //
                                  "ask other " + plain.url("/page"),
                                  "start",
                                  "finish",  //
                                  "ask back /secure",
                                  "start",
                                  "finish",  //
                                  "ask back " + plain.url("/page"),
                                  "start",
                                  "finish",  //
                                  "ask link " + plain.url("/next"),
                                  "start",
                                  "finish",  //
                                  "ask form " + plain.url("/post"),
                                  "start",
                                  "finish"}));
  const auto received = plain.received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[3].rfind("POST /post HTTP/1.1\r\n", 0), 0u);
}

TEST_F(WebViewTest, CallbackAddressesAreAskedForAndEndQuietlyOrFailWith101) {
  const std::string callback = "orvoid://login_success?%7B%22access_token%22%3A%22A%22%7D";
  page("GET", "/to-callback", "", {{"Location", callback}}, 302);
  page("GET", "/skip", "<a id='skip' href='orvoid://user_skip'>Skip</a>");

  // Refused by the delegate: no report at all for the refused navigation.
  recorder->allow = [](const NSURLRequest& r) { return r.url.rfind("orvoid:", 0) != 0; };
  load("/to-callback");
  ASSERT_TRUE(settle());
  EXPECT_EQ(takeEvents(),
            (Events{"ask other /to-callback", "start", "finish", "ask other " + callback}));

  // Allowed: the engine cannot show it; the page in progress is not disturbed.
  recorder->allow = [](const NSURLRequest&) { return true; };
  load("/skip");
  EXPECT_FALSE(webView->clickLink("skip"));  // no page to click on yet
  ASSERT_TRUE(settle());
  ASSERT_TRUE(webView->clickLink("skip"));
  EXPECT_FALSE(webView->isLoading());
  EXPECT_EQ(takeEvents(), (Events{"ask other /skip", "start", "finish",
                                  "ask link orvoid://user_skip", "start", "fail 101"}));

  load("/skip");
  webView->loadRequest(requestWithURL("orvoid://user_skip"));
  EXPECT_TRUE(webView->isLoading());
  ASSERT_TRUE(settle());
  EXPECT_EQ(takeEvents(), (Events{"ask other /skip", "start", "ask other orvoid://user_skip",
                                  "start", "fail 101", "finish"}));
}

TEST_F(WebViewTest, ANewLoadSupersedesTheOneInProgressAndStopCancels) {
  stub->setDefaultHandler("GET", "/slow", [](const RecordedRequest&) {
    StubReply reply = StubReply::text("<title>Slow</title>", 200, "text/html");
    reply.delaySeconds = 2;
    return reply;
  });
  page("GET", "/fast", "<title>Fast</title>");
  load("/slow");
  load("/fast");
  ASSERT_TRUE(settle());
  EXPECT_EQ(webView->pageTitle(), "Fast");
  // The delegate is asked before the load in progress is given up (a refusal would leave it
  // running). The slow reply arriving later changes nothing.
  RunLoop::main().runFor(0.1);
  EXPECT_EQ(takeEvents(), (Events{"ask other /slow", "start", "ask other /fast", "fail -999",
                                  "start", "finish"}));

  // A delegate that starts a load from inside the cancellation report: that load is superseded
  // too, and still gets its end.
  load("/slow");
  recorder->onFailure = [&] { load("/slow"); };
  load("/fast");
  ASSERT_TRUE(settle());
  EXPECT_EQ(takeEvents(), (Events{"ask other /slow", "start", "ask other /fast", "fail -999",
                                  "ask other /slow", "start", "fail -999", "start", "finish"}));

  load("/slow");
  webView->stopLoading();
  EXPECT_FALSE(webView->isLoading());
  EXPECT_EQ(takeEvents(), (Events{"ask other /slow", "start", "fail -999"}));
  EXPECT_EQ(webView->pageTitle(), "Fast");
}

TEST_F(WebViewTest, TransportFailureReportsTheTransportsCode) {
  stub->setDefaultHandler("GET", "/drop",
                          [](const RecordedRequest&) { return StubReply::dropped(); });
  page("GET", "/missing", "<title>Not here</title>", {}, 404);
  load("/drop");
  ASSERT_TRUE(settle());
  load("/missing");  // an HTTP error status is still a document
  ASSERT_TRUE(settle());
  EXPECT_EQ(webView->pageTitle(), "Not here");
  webView->loadRequest(requestWithURL("no-scheme-here"));
  EXPECT_EQ(
      takeEvents(),
      (Events{"ask other /drop", "start", "fail " + std::to_string(kHTTPErrorNetworkConnectionLost),
              "ask other /missing", "start", "finish", "ask other no-scheme-here", "start",
              "fail " + std::to_string(kHTTPErrorBadURL)}));
}

// An http(s) address that libcurl cannot read as `scheme://host` is the web view's own refusal,
// as an address without a scheme is: asked for, then failed at once with a bad address, never
// handed to the transport, so the load in progress goes on.
TEST_F(WebViewTest, AnHttpAddressWithoutSlashesIsRefusedAndTheLoadInProgressGoesOn) {
  stub->setDefaultHandler("GET", "/slow", [](const RecordedRequest&) {
    StubReply reply = StubReply::text("<title>Slow</title>", 200, "text/html");
    reply.delaySeconds = 0.2;
    return reply;
  });
  for (const std::string address :
       {"https:8443/member/login", "HTTPS:8443/member/login", "Https:443", "http:8080/x"}) {
    SCOPED_TRACE(address);
    load("/slow");
    webView->loadRequest(requestWithURL(address));
    EXPECT_TRUE(webView->isLoading());
    EXPECT_EQ(recorder->lastError.userInfo.value("NSErrorFailingURLStringKey", ""), address);
    ASSERT_TRUE(settle());
    EXPECT_EQ(takeEvents(), (Events{"ask other /slow", "start", "ask other " + address, "start",
                                    "fail " + std::to_string(kHTTPErrorBadURL), "finish"}));
    EXPECT_EQ(webView->pageTitle(), "Slow");
  }
}

TEST_F(WebViewTest, MetaRefreshNavigatesUnlessTheUserGotThereFirst) {
  page("GET", "/refresh", "<meta http-equiv='Refresh' content=\"0; URL='/landed'\">");
  page("GET", "/landed", "<title>Landed</title>");
  page("GET", "/later",
       "<meta http-equiv=refresh content='0.2;url=/landed'><a href='/stay'>Stay</a>");
  page("GET", "/stay", "<title>Stay</title>");
  load("/refresh");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return webView->pageTitle() == "Landed"; }, 5));
  EXPECT_EQ(takeEvents(), (Events{"ask other /refresh", "start", "finish", "ask other /landed",
                                  "start", "finish"}));
  // The refreshed page stands in for the one that asked.
  EXPECT_FALSE(webView->canGoBack());

  load("/later");
  ASSERT_TRUE(settle());
  ASSERT_TRUE(webView->clickLink("Stay"));
  ASSERT_TRUE(settle());
  RunLoop::main().runFor(0.4);
  EXPECT_EQ(webView->pageTitle(), "Stay");
}

// A refresh delay past what the run loop's clock can count waits, rather than wrapping round into
// a reload at once, again and again.
TEST_F(WebViewTest, MetaRefreshWithAnEndlessDelayDoesNotReload) {
  page("GET", "/forever", "<meta http-equiv=refresh content='99999999999'><title>Forever</title>");
  load("/forever");
  ASSERT_TRUE(settle());
  RunLoop::main().runFor(0.3);
  EXPECT_EQ(takeEvents(), (Events{"ask other /forever", "start", "finish"}));
  EXPECT_EQ(stub->requestsTo("GET", "/forever").size(), 1u);
}

TEST_F(WebViewTest, NothingIsReportedToAGoneDelegateOrFromAGoneWebView) {
  stub->setDefaultHandler("GET", "/slow", [](const RecordedRequest&) {
    StubReply reply = StubReply::text("<title>Slow</title>", 200, "text/html");
    reply.delaySeconds = 0.3;
    return reply;
  });
  auto other = std::make_shared<Recorder>();
  webView->setDelegate(other);
  load("/slow");
  other.reset();
  ASSERT_TRUE(settle());  // finishes with nobody to tell

  webView->setDelegate(recorder);
  load("/slow");
  std::weak_ptr<UIWebView> weak = webView;
  webView.reset();
  EXPECT_TRUE(weak.expired());
  RunLoop::main().runFor(0.5);
  EXPECT_EQ(recorder->events, (Events{"ask other /slow", "start"}));
  recorder->ends = recorder->starts;  // the web view went: its load has no end to report
}

TEST_F(WebViewTest, ReloadLoadsTheShownPageAgainInItsPlaceAndScriptsAnswerOnlyTheTitle) {
  page("GET", "/r/one", "<title>One</title><a href='/r/two'>two</a>");
  page("GET", "/r/two", "<title> Two </title>");
  webView->reload();  // nothing shown, nothing loading: nothing happens
  EXPECT_EQ(takeEvents(), Events{});
  EXPECT_EQ(webView->stringByEvaluatingJavaScriptFromString("document.title"), "");

  load("/r/one");
  webView->reload();  // the first page is still on its way: it is asked for again
  ASSERT_TRUE(settle());
  EXPECT_EQ(takeEvents(), (Events{"ask other /r/one", "start", "ask reload /r/one", "fail -999",
                                  "start", "finish"}));
  ASSERT_TRUE(webView->clickLink("two"));
  ASSERT_TRUE(settle());
  stub->clearRequests();
  webView->reload();
  ASSERT_TRUE(settle());
  EXPECT_EQ(stub->requests().size(), 1u);
  EXPECT_EQ(webView->request()->url, stub->url("/r/two"));
  // Reloading kept the history as it was: one step back to the first page, none forward.
  EXPECT_TRUE(webView->canGoBack());
  EXPECT_FALSE(webView->canGoForward());

  const std::pair<const char*, const char*> scripts[] = {
      {"document.title", "Two"},
      {"  document.title\n", "Two"},
      {"document.title + 1", ""},
      {"window.location.href", ""},
      {"", ""},
  };
  for (const auto& [script, answer] : scripts) {
    SCOPED_TRACE(script);
    EXPECT_EQ(webView->stringByEvaluatingJavaScriptFromString(script), answer);
  }
  webView->goBack();
  ASSERT_TRUE(settle());
  EXPECT_EQ(webView->stringByEvaluatingJavaScriptFromString("document.title"), "One");
}

}  // namespace
}  // namespace platform
