#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/net/NSHTTPCookieStorage.h"

using platform::NSHTTPCookie;
using platform::NSHTTPCookieStorage;
using platform::WallClock;

namespace {

constexpr double kNow = 1700000000;  // 2023-11-14 22:13:20 UTC

class CookieStorage : public ::testing::Test {
 protected:
  CookieStorage() { WallClock::setTestTime(kNow); }
  ~CookieStorage() override { WallClock::setTestTime(std::nullopt); }

  NSHTTPCookieStorage jar_;
};

// Each row sets one cookie from a reply and asks which later requests carry it.
TEST_F(CookieStorage, SetCookieAttributesDecideWhereTheCookieGoes) {
  struct Case {
    const char* header;
    const char* from;
    std::vector<const char*> sentTo;
    std::vector<const char*> notSentTo;
  } cases[] = {
      {"sid=1",
       "https://member.example.com/login",
       {"https://member.example.com/", "http://member.example.com/other/path"},
       {"https://example.com/", "https://sub.member.example.com/", "https://other.example/"}},
      {"sid=1; Domain=.example.com",
       "https://member.example.com/",
       {"https://example.com/", "https://a.b.example.com/x", "https://member.example.com/"},
       {"https://notexample.com/", "https://example.org/"}},
      {"sid=1; Path=/member",
       "https://example.com/",
       {"https://example.com/member", "https://example.com/member/login?x=1"},
       {"https://example.com/", "https://example.com/members", "https://example.com/other"}},
      {"sid=1",
       "https://example.com/member/login",  // default path: the request's folder
       {"https://example.com/member", "https://example.com/member/recovery"},
       {"https://example.com/", "https://example.com/about"}},
      {"sid=1; Secure", "https://example.com/", {"https://example.com/"}, {"http://example.com/"}},
      {"sid=1; Max-Age=60", "https://example.com/", {"https://example.com/"}, {}},
      {"sid=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT",
       "https://example.com/",
       {"https://example.com/"},
       {}},
      {"sid=1; Max-Age=0", "https://example.com/", {}, {"https://example.com/"}},
      {"sid=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
       "https://example.com/",
       {},
       {"https://example.com/"}},
      {"sid=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
       "https://example.com/",
       {"https://example.com/"},
       {}},  // Max-Age wins over Expires
      {"sid=1; Domain=other.com", "https://example.com/", {}, {"https://other.com/"}},
      {"sid=1; Domain=com", "https://example.com/", {}, {"https://example.com/"}},
      {"sid=1; Secure", "http://example.com/", {}, {"https://example.com/"}},
      {"no-equals-sign", "https://example.com/", {}, {"https://example.com/"}},
      {"sid=1; Domain=127.0.0.1",
       "https://127.0.0.1:8443/",
       {"https://127.0.0.1:9000/"},
       {"https://10.127.0.0.1/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " from " + c.from);
    jar_.deleteAllCookies();
    jar_.setCookiesFromHeaders({c.header}, c.from);
    for (const char* url : c.sentTo) EXPECT_EQ(jar_.cookieHeaderForURL(url), "sid=1") << url;
    for (const char* url : c.notSentTo) EXPECT_EQ(jar_.cookieHeaderForURL(url), "") << url;
  }
}

TEST_F(CookieStorage, ParsesNameValueAndFlags) {
  jar_.setCookiesFromHeaders({" session = a=b=c ; path=/m; HttpOnly; secure; DOMAIN=Example.COM"},
                             "https://WWW.Example.com/m/x");
  const auto all = jar_.cookies();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "session");
  EXPECT_EQ(all[0].value, "a=b=c");
  EXPECT_EQ(all[0].domain, "example.com");
  EXPECT_EQ(all[0].path, "/m");
  EXPECT_TRUE(all[0].secure);
  EXPECT_TRUE(all[0].httpOnly);
  EXPECT_FALSE(all[0].hostOnly);
  EXPECT_FALSE(all[0].expiresDate.has_value());
}

// A control character in a Set-Cookie value would reach the Cookie header of later requests
// (a NUL cuts the header short there, a line break starts a header of its own): such a cookie is
// ignored whole, as browsers do. A tab stays allowed.
TEST_F(CookieStorage, SetCookieWithAControlCharacterIsIgnored) {
  const std::string refused[] = {std::string("t=a\0b; Path=/", 14), "t=a\rInjected: 1",
                                 "t=a\nInjected: 1", "t=ok; Path=/\x01", "t\x7f=v"};
  for (const auto& header : refused) {
    SCOPED_TRACE(::testing::PrintToString(header));
    NSHTTPCookieStorage jar;
    jar.setCookiesFromHeaders({header, "kept=1"}, "https://example.com/");
    EXPECT_EQ(jar.cookieHeaderForURL("https://example.com/"), "kept=1");
  }
  jar_.setCookiesFromHeaders({"t=a\tb"}, "https://example.com/");
  EXPECT_EQ(jar_.cookieHeaderForURL("https://example.com/"), "t=a\tb");
}

TEST_F(CookieStorage, ExpiryComesFromMaxAgeOrTheDate) {
  jar_.setCookiesFromHeaders({"a=1; Max-Age=3600", "b=2; expires=Sunday, 06-Nov-94 08:49:37 GMT",
                              "c=3; Expires=Tue, 19 Jan 2038 03:14:07 GMT"},
                             "https://example.com/");
  const auto all = jar_.cookies();
  ASSERT_EQ(all.size(), 2u);  // "b" expired in 1994
  EXPECT_EQ(all[0].expiresDate, kNow + 3600);
  EXPECT_EQ(all[1].expiresDate, 2147483647.0);

  WallClock::setTestTime(kNow + 3601);
  EXPECT_EQ(jar_.cookieHeaderForURL("https://example.com/"), "c=3");
}

TEST_F(CookieStorage, SameNameDomainAndPathReplacesAndExpiredDeletes) {
  jar_.setCookiesFromHeaders({"sid=old", "lang=th"}, "https://example.com/");
  jar_.setCookiesFromHeaders({"sid=new"}, "https://example.com/");
  jar_.setCookiesFromHeaders({"sid=other-path; Path=/member"}, "https://example.com/");
  EXPECT_EQ(jar_.cookieHeaderForURL("https://example.com/"), "sid=new; lang=th");
  // The longer path goes first.
  EXPECT_EQ(jar_.cookieHeaderForURL("https://example.com/member/x"),
            "sid=other-path; sid=new; lang=th");

  jar_.setCookiesFromHeaders({"sid=; Max-Age=0"}, "https://example.com/");
  EXPECT_EQ(jar_.cookieHeaderForURL("https://example.com/"), "lang=th");
}

TEST_F(CookieStorage, DeleteOneAndDeleteAll) {
  jar_.setCookiesFromHeaders({"a=1", "b=2; Domain=example.com"}, "https://example.com/");
  jar_.setCookiesFromHeaders({"c=3"}, "https://web.other.example/");
  NSHTTPCookie b;
  b.name = "b";
  b.domain = ".example.com";
  jar_.deleteCookie(b);
  EXPECT_EQ(jar_.cookieHeaderForURL("https://example.com/"), "a=1");
  EXPECT_EQ(jar_.cookies().size(), 2u);
  jar_.deleteAllCookies();
  EXPECT_TRUE(jar_.cookies().empty());
  EXPECT_EQ(jar_.cookieHeaderForURL("https://web.other.example/"), "");
}

// Whatever the jar hands out can be deleted again, also for a host that is itself odd.
TEST_F(CookieStorage, EveryStoredCookieCanBeDeleted) {
  for (const char* url : {"https://..1/", "https://.Example.COM/", "https://example.com./"}) {
    SCOPED_TRACE(url);
    NSHTTPCookieStorage jar;
    jar.setCookiesFromHeaders({"a=1", "b=2; Path=/x"}, url);
    for (const auto& cookie : jar.cookies()) jar.deleteCookie(cookie);
    EXPECT_TRUE(jar.cookies().empty());
  }
}

TEST_F(CookieStorage, AddressesThatAreNotAbsoluteGetNothingAndSetNothing) {
  jar_.setCookiesFromHeaders({"a=1"}, "not a url");
  jar_.setCookiesFromHeaders({"a=1"}, "https:////path");
  EXPECT_TRUE(jar_.cookies().empty());
  jar_.setCookiesFromHeaders({"a=1"}, "https://example.com");
  EXPECT_EQ(jar_.cookieHeaderForURL("example.com/"), "");
  EXPECT_EQ(jar_.cookieHeaderForURL("https://user:pw@example.com:443"), "a=1");
}

// The jar reads a request's address as libcurl reads it for the transfer: host, scheme and path
// are the ones the request goes to, whatever else in the address looks like a host. Each row asks
// what a request to the address carries of 127.0.0.1's cookies (one of them Secure), and under
// which host a cookie that its reply sets is kept ("" for none). An address that libcurl does not
// read as `scheme://host…` goes nowhere: it carries nothing and sets nothing.
TEST_F(CookieStorage, AnAddressIsReadAsLibcurlReadsIt) {
  const std::string both = "sid=COOKIESECRET; ssid=S";
  const struct {
    const char* address;
    std::string carries;
    const char* setsFor;
  } cases[] = {
      {"https://127.0.0.1/", both, "127.0.0.1"},
      {"HTTPS://127.0.0.1:8443/x", both, "127.0.0.1"},
      {"https:/localhost/x?r=https://127.0.0.1/", "", "localhost"},
      {"http:/localhost/x#https://127.0.0.1/", "", "localhost"},
      {"https:/127.0.0.1/x?r=https://localhost/", both, "127.0.0.1"},
      {"https:///127.0.0.1/x", both, "127.0.0.1"},
      {"https:///path", "", "path"},
      {"https://localhost\\@127.0.0.1/", both, "127.0.0.1"},
      {"https://127.0.0.1\\@localhost/", "", "localhost"},
      {"https://127.0.0.1@localhost/", "", "localhost"},
      {"https://user:pw@127.0.0.1:443/", both, "127.0.0.1"},
      {"https://localhost#@127.0.0.1/", "", "localhost"},
      {"https://127.1/", both, "127.0.0.1"},
      // Not read as `scheme://host…`, or not at all.
      {"https:8443/x?r=https://127.0.0.1/", "", ""},
      {"https:127.0.0.1/x", "", ""},
      {"https:////127.0.0.1/", "", ""},
      {"https://a@localhost@127.0.0.1/", "", ""},
      {"https://127.0.0.1/a b", "", ""},
      {"127.0.0.1/", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    NSHTTPCookieStorage jar;
    jar.setCookiesFromHeaders({"sid=COOKIESECRET; Path=/", "ssid=S; Secure; Path=/"},
                              "https://127.0.0.1/");
    EXPECT_EQ(jar.cookieHeaderForURL(c.address), c.carries);
    jar.deleteAllCookies();
    jar.setCookiesFromHeaders({"planted=1; Path=/"}, c.address);
    const auto kept = jar.cookies();
    EXPECT_EQ(kept.size(), *c.setsFor ? 1u : 0u);
    if (!kept.empty()) {
      EXPECT_EQ(kept[0].domain, c.setsFor);
    }
  }
}

// The path a cookie is matched against, and the one its default path comes from, is the path
// libcurl sends: dot segments removed, bytes escaped.
TEST_F(CookieStorage, ThePathIsTheOneLibcurlSends) {
  jar_.setCookiesFromHeaders({"p=1; Path=/private"}, "https://example.com/");
  EXPECT_EQ(jar_.cookieHeaderForURL("https://example.com/private/../public"), "");
  EXPECT_EQ(jar_.cookieHeaderForURL("https://example.com/public/../private/x"), "p=1");
  jar_.deleteAllCookies();
  jar_.setCookiesFromHeaders({"a=1"}, "https://example.com/x/../member/login");
  jar_.setCookiesFromHeaders({"b=2"}, "https://example.com/caf\xc3\xa9/login");
  const auto all = jar_.cookies();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].path, "/member");
  EXPECT_EQ(all[1].path, "/caf%c3%a9");
}

}  // namespace
