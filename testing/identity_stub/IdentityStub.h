#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/identity_stub/TokenModel.h"

namespace identitystub {

using Fields = std::multimap<std::string, std::string>;

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;      // without the query
  std::string rawQuery;  // as sent, after "?", not decoded
  Fields query;          // decoded ("+" is a blank)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;               // raw bytes
  std::string host;               // the Host header
  bool tlsSessionReused = false;  // the connection resumed an earlier TLS session

  std::optional<std::string> header(const std::string& name) const;  // any case
  // The body read as a form (decoded); the first value of each name.
  std::map<std::string, std::string> form() const;
  std::optional<std::string> queryValue(const std::string& name) const;
};

// What the server does with a request.
struct StubReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/json";
  double delaySeconds = 0;      // wait this long before answering (or dropping)
  bool dropConnection = false;  // close the connection without any reply
  bool chunked = false;         // no Content-Length: the body's size shows only while it is read

  static StubReply json(const nlohmann::json& value, int status = 200);
  static StubReply text(std::string body, int status = 200, std::string contentType = "text/plain");
  static StubReply dropped(double afterSeconds = 0);
};

// Decodes "a=1&b=%20" (and "+" as a blank); malformed escapes stay as they are.
Fields parseForm(const std::string& text);

// The stand-in identity service: a real HTTPS server on 127.0.0.1 with a certificate made at
// start-up. Every domain of the service (authorisation, data, member web; production and
// development) points to this one port; the Host header tells them apart.
//
// A request is answered by, in this order: the oldest scripted reply for its method and path; the
// default handler registered for them; a 404. Every request is recorded first.
// All members are thread-safe; handlers run on the server's threads.
class IdentityStub {
 public:
  using Handler = std::function<StubReply(const RecordedRequest&)>;
  static constexpr int kSticky = -1;

  // Registers the service's own endpoints (token, tokeninfo, revoke, profile).
  IdentityStub();
  ~IdentityStub();  // stops the server
  IdentityStub(const IdentityStub&) = delete;
  IdentityStub& operator=(const IdentityStub&) = delete;

  // Makes the certificates, writes the CA file and starts serving. Port 0 picks a free one.
  // Throws std::runtime_error when the port cannot be bound or TLS cannot be set up.
  void start(int port = 0);
  // Stops serving; waiting replies are cut short. Safe to call twice.
  void stop();
  int port() const { return port_; }
  // The PEM file of the CA that signed the server's certificate (valid while started).
  const std::string& caFile() const { return caFile_; }
  // "auth=127.0.0.1:P,data=127.0.0.1:P,web=127.0.0.1:P,auth-dev=localhost:P,..."
  std::string hostsOverride() const;
  // "https://127.0.0.1:P" followed by the path.
  std::string url(const std::string& pathAndQuery) const;

  // Replaces (or adds) the behaviour of an endpoint when nothing is scripted for it.
  void setDefaultHandler(const std::string& method, const std::string& path, Handler handler);

  // The next `times` requests to the endpoint get this reply (kSticky: every request until
  // cleared). Replies scripted for the same endpoint are used in the order they were scripted.
  void script(const std::string& method, const std::string& path, StubReply reply, int times = 1);
  void clearScripts();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& path) const;
  std::size_t requestCount() const;
  void clearRequests();

  TokenModel& tokens() { return tokens_; }

 private:
  struct Scripted {
    StubReply reply;
    int remaining;
  };
  struct Server;

  StubReply answer(const RecordedRequest& request);
  // Sleeps for the delay unless stop() comes first.
  void waitFor(double seconds);
  void installServiceEndpoints();

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopRequested_ = false;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  std::map<std::pair<std::string, std::string>, std::deque<Scripted>> scripts_;
  std::vector<RecordedRequest> requests_;
  TokenModel tokens_;

  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string dir_;
  std::string caFile_;
};

}  // namespace identitystub
