#include <dlfcn.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <link.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/CurlLibrary.h"
#include "testing/identity_stub/ConnectionRecorder.h"
#include "testing/identity_stub/HTTPSRecorder.h"
#include "testing/identity_stub/PlainHTTPRecorder.h"
#include "tests/net/NetFixture.h"

namespace nettest {
namespace {

using identitystub::StubReply;
using platform::HTTPRequest;

using HTTPTransportAddresses = TrustFileFixture;

constexpr const char* kSecretBody = "username=somchai&password=Passw0rd%21";

// For as long as it lives, libcurl reaches plain-http addresses (and, when asked, https ones too)
// by way of `recorder` as its proxy, whatever their host: an attempt to reach a host named
// "https", which resolves nowhere here, still arrives there with what it would send. So a
// recorder with nothing on it shows that nothing was attempted, not only that nothing arrived.
class ProxiedThrough {
 public:
  ProxiedThrough(const identitystub::PlainHTTPRecorder& recorder, bool httpsToo) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(recorder.port());
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "NO_PROXY"}) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(name);
    }
    ::setenv("http_proxy", proxy.c_str(), 1);
    if (httpsToo) ::setenv("https_proxy", proxy.c_str(), 1);
  }
  ~ProxiedThrough() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ProxiedThrough(const ProxiedThrough&) = delete;
  ProxiedThrough& operator=(const ProxiedThrough&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A plain-http listener that answers every request with the reply it is given, as it stands.
class RawPlainServer {
 public:
  void setReply(std::string reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  int port() const { return recorder_.port(); }
  std::size_t connectionCount() const { return recorder_.connectionCount(); }

 private:
  void serve(int client, const std::function<void(std::string)>& record) {
    record(identitystub::readHTTPRequest([client](char* buffer, std::size_t size) -> long {
      pollfd entry{client, POLLIN, 0};
      if (poll(&entry, 1, 500) <= 0) return 0;
      return recv(client, buffer, size, 0);
    }));
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      reply = reply_;
    }
    [[maybe_unused]] auto sent = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  std::mutex mutex_;
  std::string reply_;
  identitystub::ConnectionRecorder recorder_{
      "raw plain server", [this](int client, const std::function<void(std::string)>& record) {
        serve(client, record);
      }};
};

// Addresses that name a scheme but cannot be read as scheme://host. libcurl, left to itself,
// reads each by guessing: plain http to a host named "https" (or "http", "https."), or to the
// host after what it takes for a user name and password.
std::vector<std::string> addressesWithoutSchemeAndHost(int plainPort) {
  const std::string listener = "127.0.0.1:" + std::to_string(plainPort);
  return {
      "https:8443/member/login",
      "HTTPS:8443/member/login",
      "Https:8443/member/login",
      "https:443",
      "https:8443?next=/member/login",
      "https:member@" + listener + "/member/login",
      "HTTPS:member@" + listener + "/member/login",
      "https.:8443/member/login",
      "http:8080/member/login",
  };
}

TEST_F(HTTPTransportAddresses, AnAddressNotOfSchemeAndHostFailsBeforeAnythingIsAttempted) {
  identitystub::PlainHTTPRecorder plain;
  const ProxiedThrough proxied(plain, true);
  for (const auto& address : addressesWithoutSchemeAndHost(plain.port())) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(method) + " " + address);
      HTTPRequest request;
      request.url = address;
      request.method = method;
      if (request.method == "POST") request.body = kSecretBody;
      auto outcome = runTransport(request);
      ASSERT_EQ(outcome->calls(), 1);
      EXPECT_EQ(outcome->failures, 1) << "status " << outcome->response->statusCode;
      EXPECT_EQ(outcome->error.code, platform::kHTTPErrorBadURL) << outcome->error.userInfo.dump();
      EXPECT_EQ(outcome->error.userInfo.value("NSErrorFailingURLStringKey", ""), address);
    }
  }
  EXPECT_EQ(plain.connectionCount(), 0u) << plain.received().back();
}

// Such addresses as a redirect's Location on an https transfer: the transfer ends there as a
// reply it cannot use, and no hop is made, least of all one on plain http.
TEST_F(HTTPTransportAddresses, ALocationNotOfSchemeAndHostEndsTheTransferWithNothingInClear) {
  identitystub::PlainHTTPRecorder plain;
  const ProxiedThrough proxied(plain, false);
  const std::string listener = "127.0.0.1:" + std::to_string(plain.port());
  const std::string locations[] = {
      "https:8443/member/login",
      "HTTPS:8443/member/login",
      "Https:8443/member/login",
      "https:443",
      "https:member@" + listener + "/member/login",
      "HTTPS:member@" + listener + "/member/login",
      "http:" + listener + "/member/login",
  };
  std::size_t sent = 0;
  for (const auto& location : locations) {
    for (const int status : {302, 307}) {
      for (const bool stayOnOrigin : {false, true}) {
        SCOPED_TRACE(std::to_string(status) + " to " + location +
                     (stayOnOrigin ? ", redirects stay on the origin" : ""));
        StubReply moved = StubReply::text("", status);
        moved.headers = {{"Location", location}};
        stub_.script("POST", "/member/login", moved);
        HTTPRequest request = post(stub_.url("/member/login"), kSecretBody, stayOnOrigin);
        auto outcome = runTransport(request);
        ++sent;
        expectRefused(*outcome, platform::kHTTPErrorBadServerResponse,
                      "a redirect to an address that cannot be read was refused");
        EXPECT_EQ(outcome->error.userInfo.value("NSErrorFailingURLStringKey", ""), request.url);
      }
    }
  }
  EXPECT_EQ(plain.connectionCount(), 0u) << plain.received().front();
  EXPECT_EQ(stub_.requestCount(), sent);
}

// Every redirect from https that is refused is reported as one, whether libcurl refuses the
// target's scheme, cannot make sense of the scheme at all, or the origin rule refuses it; the
// first hop or a later one.
TEST_F(HTTPTransportAddresses, EveryRefusedRedirectFromHttpsIsReportedAsRefused) {
  identitystub::PlainHTTPRecorder plain;
  const std::string listener = "127.0.0.1:" + std::to_string(plain.port());
  const std::string locations[] = {
      plain.url("/member/login"),
      "HTTP://" + listener + "/member/login",
      "http:/" + listener + "/member/login",  // libcurl reads one slash as two
      "ftp://" + listener + "/member/login",
      "orvoid://callback?code=1",
  };
  for (const auto& location : locations) {
    for (const bool afterAHop : {false, true}) {
      for (const bool stayOnOrigin : {false, true}) {
        SCOPED_TRACE(location + (afterAHop ? ", after a hop" : "") +
                     (stayOnOrigin ? ", redirects stay on the origin" : ""));
        StubReply moved = StubReply::text("", 307);
        moved.headers = {{"Location", location}};
        stub_.script("POST", "/elsewhere", moved);
        if (afterAHop) {
          StubReply hop = StubReply::text("", 307);
          hop.headers = {{"Location", "/elsewhere"}};
          stub_.script("POST", "/member/login", hop);
        }
        HTTPRequest request =
            post(stub_.url(afterAHop ? "/member/login" : "/elsewhere"), kSecretBody, stayOnOrigin);
        auto outcome = runTransport(request);
        expectRefused(*outcome, platform::kHTTPErrorSecureConnectionFailed,
                      "a redirect from https to an address that is not https was refused");
      }
    }
  }
  EXPECT_EQ(plain.connectionCount(), 0u) << plain.received().front();
}

// libcurl reads a reply's Location its own way: it skips an empty or blank one for the next, and
// skips every kind of white space around the address. However it is spelled, a redirect from
// https that libcurl takes to plain http is refused as such, with nothing sent there.
TEST_F(HTTPTransportAddresses, ARefusedRedirectIsReportedAsLibcurlReadItsLocation) {
  identitystub::HTTPSRecorder redirecting;
  trustAlso(redirecting);
  identitystub::PlainHTTPRecorder plain;
  const std::string target = plain.url("/member/login");
  const std::string locationLines[] = {
      "Location:\r\nLocation: " + target,     "Location: \r\nLocation: " + target,
      "Location: \t \r\nLocation: " + target, "Location: \v\f\r\nLocation: " + target,
      "LOCATION:\r\nlocation: " + target,     "Location: \v" + target,
      "Location: " + target + "\f",           "Location:\f " + target + " \v",
      "Location: \v\t" + target + "\f\v",
  };
  for (const auto& locationLine : locationLines) {
    for (const bool stayOnOrigin : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(locationLine) +
                   (stayOnOrigin ? ", redirects stay on the origin" : ""));
      redirecting.setReply("HTTP/1.1 307 Temporary Redirect\r\n" + locationLine +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      HTTPRequest request = post(redirecting.url("/member/login"), kSecretBody, stayOnOrigin);
      auto outcome = runTransport(request);
      expectRefused(*outcome, platform::kHTTPErrorSecureConnectionFailed,
                    "a redirect from https to an address that is not https was refused");
    }
  }
  EXPECT_EQ(plain.connectionCount(), 0u) << plain.received().front();
  EXPECT_EQ(redirecting.connectionCount(), 2 * std::size(locationLines));
}

// A transfer that began on plain http may go on to https, and to nothing else.
TEST_F(HTTPTransportAddresses, ARedirectFromPlainHttpToAnotherSchemeIsRefusedAsUnsupported) {
  RawPlainServer plain;
  const std::string locations[] = {
      "ftp://127.0.0.1:" + std::to_string(plain.port()) + "/index.bundle",
      "orvoid://callback?code=1",
      "file:///etc/hostname",
  };
  for (const auto& location : locations) {
    SCOPED_TRACE(location);
    plain.setReply("HTTP/1.1 302 Found\r\nLocation: " + location +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    HTTPRequest request;
    request.url = plain.url("/index.bundle");
    auto outcome = runTransport(request);
    expectRefused(*outcome, platform::kHTTPErrorUnsupportedURL,
                  "a redirect to an address that is not http or https was refused");
  }
  EXPECT_EQ(plain.connectionCount(), std::size(locations));
}

// A reply whose status line libcurl cannot read is a bad server reply, not a refused redirect:
// on https and on plain http, at the first request and after a redirect.
TEST_F(HTTPTransportAddresses, AReplyLibcurlCannotReadIsABadServerReply) {
  identitystub::HTTPSRecorder secure;
  trustAlso(secure);
  RawPlainServer plain;
  const char* statusLines[] = {
      "HTTP 302 Found",     "\r\nHTTP/1.1 302 Found", "HTTP/1.1\t302 Found", " HTTP/1.1 302 Found",
      "HTTP/1.1 3O2 Found", "HTTP/3.0 302 Found",     "ICY 302 Found",
  };
  for (const char* statusLine : statusLines) {
    const std::string reply = std::string(statusLine) + "\r\nLocation: " + secure.url("/there") +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    secure.setReply(reply);
    plain.setReply(reply);
    StubReply moved = StubReply::text("", 302);
    moved.headers = {{"Location", secure.url("/member/login")}};
    stub_.script("GET", "/moved", moved);
    const struct {
      const char* name;
      std::string url;
    } roads[] = {
        {"https", secure.url("/member/login")},
        {"https, after a redirect", stub_.url("/moved")},
        {"plain http", plain.url("/member/login")},
    };
    for (const auto& road : roads) {
      SCOPED_TRACE(std::string(road.name) + ": " + statusLine);
      HTTPRequest request;
      request.url = road.url;
      auto outcome = runTransport(request);
      ASSERT_EQ(outcome->calls(), 1);
      EXPECT_EQ(outcome->failures, 1) << "status " << outcome->response->statusCode;
      EXPECT_EQ(outcome->error.code, platform::kHTTPErrorBadServerResponse)
          << outcome->error.userInfo.dump();
    }
  }
  EXPECT_EQ(secure.connectionCount(), 2 * std::size(statusLines));
  EXPECT_EQ(plain.connectionCount(), std::size(statusLines));
}

// libcurl's GnuTLS build, from beside the libcurl this process loaded; empty when it is not there.
std::string gnuTLSBuildOfLibcurl() {
  if (!platform::CurlLibrary::shared()) return "";
  void* loaded = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  link_map* map = nullptr;
  const bool found = loaded && ::dlinfo(loaded, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name;
  const std::filesystem::path path = found ? map->l_name : "";
  if (loaded) ::dlclose(loaded);
  if (!found) return "";
  const auto gnutls = path.parent_path() / "libcurl-gnutls.so.4";
  return std::filesystem::exists(gnutls) ? gnutls.string() : "";
}

// With libcurl on another TLS library than OpenSSL, the CA file's certificates cannot be handed
// to a handshake: a plain-http transfer under a CA file goes on to plain http only, and an HTTPS
// transfer is handed the file's bytes, which libcurl's GnuTLS build does not take. Run in a
// process of its own that loads that build of libcurl in place of the usual one.
TEST_F(HTTPTransportAddresses, WithLibcurlOnAnotherTLSLibraryAPlainTransferDoesNotGoOnToHTTPS) {
  // The child process runs this test afresh, with the directory made and named by its parent.
  constexpr const char* kPrepared = "HALVANE_TEST_LIBCURL_DIRECTORY";
  const bool inChild = std::getenv(kPrepared) != nullptr;
  std::string libraries;
  std::optional<std::string> searched;
  if (!inChild) {
    const std::string gnutls = gnuTLSBuildOfLibcurl();
    if (gnutls.empty()) GTEST_SKIP() << "no GnuTLS build of libcurl beside this one";
    // A directory where the loader finds that build under the usual name.
    std::string pattern = (std::filesystem::temp_directory_path() / "libcurl-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    libraries = pattern;
    std::filesystem::create_symlink(gnutls, libraries + "/libcurl.so.4");
    if (const char* value = std::getenv("LD_LIBRARY_PATH")) searched = value;
    ::setenv("LD_LIBRARY_PATH", (libraries + (searched ? ":" + *searched : "")).c_str(), 1);
    ::setenv(kPrepared, libraries.c_str(), 1);
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child process starts afresh

  EXPECT_EXIT(
      {
        httplib::Server server;
        server.Get("/secure", [this](const httplib::Request&, httplib::Response& res) {
          res.set_redirect(stub_.url("/ping"), 302);
        });
        serveDevelopmentBundle(server);
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { server.listen_after_bind(); });
        const auto outcomeOf = [&](const std::string& url) {
          HTTPRequest request;
          request.url = url;
          auto outcome = runTransport(request);
          return outcome->successes == 1
                     ? "status " + std::to_string(outcome->response->statusCode)
                     : std::to_string(outcome->error.code) + " " +
                           outcome->error.userInfo.value("NSDebugDescription", "");
        };
        const std::string plain = "http://127.0.0.1:" + std::to_string(port);
        const std::string toHTTPS = outcomeOf(plain + "/secure");
        const std::string toHTTP = outcomeOf(plain + "/moved");
        const std::string direct = outcomeOf(stub_.url("/ping"));
        const auto* version = platform::CurlLibrary::shared()->version_info(CURLVERSION_NOW);
        std::fprintf(stderr, "%.6s; to https: %s; to http: %s; https: %.5s; stub requests %zu\n",
                     version->ssl_version, toHTTPS.c_str(), toHTTP.c_str(), direct.c_str(),
                     stub_.requestCount());
        server.stop();
        serving.join();
        stub_.stop();  // removes its files
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "GnuTLS; to https: -1002 a redirect to an address that is not http was refused; "
      "to http: status 200; https: -1202; stub requests 0\n");

  if (searched) {
    ::setenv("LD_LIBRARY_PATH", searched->c_str(), 1);
  } else {
    ::unsetenv("LD_LIBRARY_PATH");
  }
  ::unsetenv(kPrepared);
  std::filesystem::remove_all(libraries);
}

}  // namespace
}  // namespace nettest
