#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// Error codes of transport failures (the platform's URL-loading error numbers).
enum HTTPErrorCode : long {
  kHTTPErrorCancelled = -999,
  kHTTPErrorBadURL = -1000,
  kHTTPErrorTimedOut = -1001,
  kHTTPErrorUnsupportedURL = -1002,
  kHTTPErrorCannotFindHost = -1003,
  kHTTPErrorCannotConnectToHost = -1004,
  kHTTPErrorNetworkConnectionLost = -1005,
  kHTTPErrorHTTPTooManyRedirects = -1007,
  kHTTPErrorBadServerResponse = -1011,
  kHTTPErrorDataLengthExceedsMaximum = -1103,
  kHTTPErrorSecureConnectionFailed = -1200,
  kHTTPErrorServerCertificateUntrusted = -1202,
  kHTTPErrorUnknown = -1,
};

struct HTTPRequest {
  std::string method = "GET";
  std::string url;  // absolute (`scheme://host…`), already escaped
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;
  bool followRedirects = true;  // at most HTTPTransport::kMaxRedirects hops
  // Redirects are followed only within the request's own origin: its scheme, host (in any case)
  // and port (a scheme's default port written or not), as libcurl's parser reads them. A redirect
  // to any other origin fails the transfer before anything is sent there (see HTTPTransport).
  bool redirectsStayOnOrigin = false;
  // Explicit defaults: 60 s to establish the connection (TCP and TLS), 300 s for the whole
  // transfer. 0 means no limit. Tests lower them per request.
  double connectTimeoutSeconds = 60;
  double totalTimeoutSeconds = 300;

  void setValue(const std::string& value, const std::string& header);  // replaces, keeps order
};

struct HTTPResponse {
  long statusCode = 0;
  std::string url;  // the address that answered (after redirects when followed)
  std::vector<std::pair<std::string, std::string>> headers;  // as received, names as sent
  std::string body;
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(const std::string& name) const;
  std::vector<std::string> headerValues(const std::string& name) const;
};

struct HTTPError {
  long code = kHTTPErrorUnknown;  // one of HTTPErrorCode
  // "NSLocalizedDescription" (text), "NSErrorFailingURLStringKey" (text) and, for a reply with a
  // status outside 200-299, "statusCode" (number). A transport failure adds the library's own
  // diagnosis under "NSDebugDescription" (text).
  nlohmann::json userInfo = nlohmann::json::object();
};

// Answers transfers in place of the network (fuzzing, and tests that need no server). It gets
// every transfer started while it is installed and must run each completion exactly once, on the
// main thread; a cancelled transfer's completion gets kHTTPErrorCancelled, as on the network.
class HTTPResponder {
 public:
  virtual ~HTTPResponder() = default;
  virtual void start(std::uint64_t id, HTTPRequest request,
                     std::function<void(const HTTPResponse*, const HTTPError*)> completion) = 0;
  virtual void cancel(std::uint64_t id) = 0;
};

// Runs HTTP(S) transfers on one worker thread and reports each outcome on the main run loop.
// Any status is a completed transfer here; only failures to complete are errors.
//
// Addresses: a request's address is read once, by libcurl's own URL parser with no scheme guessed,
// and libcurl is handed that very reading, so the scheme, host and port judged are the ones it
// runs. An address that cannot be read as `scheme://host…` (such as "https:8443/login", which
// libcurl left to itself would take for plain http to a host named "https") fails with
// kHTTPErrorBadURL, and one of a scheme other than http and https with kHTTPErrorUnsupportedURL:
// both before any name is looked up, with nothing sent.
//
// Redirects: a transfer runs only on the scheme its address names, at its first request and at
// every hop. One that began on https follows redirects only to https addresses: a redirect to
// anything else fails with kHTTPErrorSecureConnectionFailed before anything is sent there. One
// that began on plain http may go on to http or https (see the CA file below for https); a
// redirect to another scheme fails with kHTTPErrorUnsupportedURL. A redirect whose target cannot be
// read as `scheme://host…` fails with kHTTPErrorBadServerResponse, and so does, for a request whose
// redirects must stay on its origin, a redirect to another origin; again before anything is sent
// there. A reply whose status line libcurl cannot read (which it takes for HTTP/0.9, or of a
// version it does not know) fails with kHTTPErrorBadServerResponse.
//
// Trust: TLS peer and host verification are always on, against the system store or, when set,
// one CA file alone. The CA file is read afresh for every HTTPS transfer, so a handshake verifies
// against the file as it is then; a file that is missing, unreadable, not a regular file, empty,
// over 4 MiB or without a certificate fails the transfer with kHTTPErrorServerCertificateUntrusted
// before it connects (nothing else is trusted instead). Plain-http transfers do not consult it; one
// that a redirect takes to https reads it at that hop's handshake, and fails the same way there.
// That needs libcurl on OpenSSL, whose handshake is handed the file's certificates: with libcurl
// on another TLS library, a plain-http transfer under a CA file follows redirects to plain http
// only, and one to https fails with kHTTPErrorUnsupportedURL before anything is sent there (an
// HTTPS transfer is then handed the file's bytes; a TLS library that cannot take them, as libcurl's
// GnuTLS build, fails it with kHTTPErrorServerCertificateUntrusted).
//
// A reply body over kMaxBodyBytes fails with kHTTPErrorDataLengthExceedsMaximum (the transfer
// stops there; the body never grows past the limit). Every transfer opens a connection of its own
// and sends only the caller's headers (libcurl adds no Content-Type or Expect of its own); no
// compression is asked for. The shared transport lives until the process ends; stop() ends its
// worker before that.
// libcurl and the worker thread come with the first transfer; when libcurl cannot be loaded,
// every transfer fails with kHTTPErrorUnknown and the console says once why.
class HTTPTransport {
 public:
  static constexpr std::size_t kMaxBodyBytes = 8u << 20;
  static constexpr long kMaxRedirects = 16;
  using Completion = std::function<void(const HTTPResponse* response, const HTTPError* error)>;

  static HTTPTransport& shared();
  // The only trust anchor from now on; "" goes back to the system store. Read once at start-up
  // from ORVOID_CA_FILE when that is set.
  static void setTrustedCAFile(const std::string& pemPath);
  static std::string trustedCAFile();
  // Sends every later transfer to `responder` instead of the network; null puts the network back.
  // Transfers already started stay where they are.
  static void setResponder(std::shared_ptr<HTTPResponder> responder);

  // Starts the transfer at once, from any thread; the completion runs exactly once, on the main
  // thread, with either a response or an error. The returned id can cancel it (completion then
  // gets kHTTPErrorCancelled; cancelling a finished transfer does nothing).
  std::uint64_t start(HTTPRequest request, Completion completion);
  void cancel(std::uint64_t id);

  // Ends the worker for good, for a process on its way out: nothing may be left running in
  // libcurl or the TLS library while their exit handlers tear them down. Every transfer not yet
  // ended is cancelled (its completion gets kHTTPErrorCancelled, posted to the main run loop like
  // any outcome: it runs only if that loop turns again) and the worker thread is joined. Returns
  // true once the worker thread is joined (at once when none was ever started), false when that
  // has not happened within `timeoutSeconds`: the worker (stuck inside libcurl) is then left
  // running and the process must end without running its exit handlers. Transfers started later
  // fail at once with kHTTPErrorCancelled. Any thread but the worker's, several at once too: one
  // of them joins the thread, and each other returns true only once that join is done (or false
  // at its own time limit). Transfers that a responder holds are not affected.
  bool stop(double timeoutSeconds);

 private:
  struct Worker;

  HTTPTransport();
  ~HTTPTransport();

  std::unique_ptr<Worker> worker_;
  std::atomic<std::uint64_t> nextId_{1};
};

}  // namespace platform
