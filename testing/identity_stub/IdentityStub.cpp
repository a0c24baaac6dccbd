#include "testing/identity_stub/IdentityStub.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/identity_stub/TLSMaterial.h"

namespace identitystub {

namespace {

// Sizes are compared first so std::equal never reads past b. Each char is cast to unsigned char
// because tolower on a negative char is undefined.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" becomes a blank and a valid %XX becomes one byte: "a%2Bb+c" gives "a+b c". A "%" without two
// hex digits after it stays literal, so "50%" and "%zz" pass through unchanged.
std::string decodeComponent(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The loop runs while start <= size so the piece after the last "&" is read too. Empty pieces are
// skipped: "a=1&&b" gives a→"1" and b→"". An empty text yields no fields, and repeated names are
// all kept.
Fields parseForm(const std::string& text) {
  Fields fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      if (equals == std::string::npos) {
        fields.emplace(decodeComponent(pair), "");
      } else {
        fields.emplace(decodeComponent(pair.substr(0, equals)),
                       decodeComponent(pair.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
  return fields;
}

// Linear scan in arrival order; the first header whose name matches in any case wins.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

// The multimap keeps equal names in insertion order and map::emplace ignores later duplicates,
// which leaves the first value.
std::map<std::string, std::string> RecordedRequest::form() const {
  std::map<std::string, std::string> fields;
  for (const auto& [name, value] : parseForm(body)) fields.emplace(name, value);
  return fields;
}

// With repeated names, multimap::find returns one of the equal entries.
std::optional<std::string> RecordedRequest::queryValue(const std::string& name) const {
  auto found = query.find(name);
  if (found == query.end()) return std::nullopt;
  return found->second;
}

StubReply StubReply::json(const nlohmann::json& value, int status) {
  StubReply reply;
  reply.status = status;
  // The replace error handler substitutes invalid UTF-8 in strings instead of throwing during the
  // dump.
  reply.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return reply;
}

StubReply StubReply::text(std::string body, int status, std::string contentType) {
  StubReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.contentType = std::move(contentType);
  return reply;
}

// Status and body are left at defaults because the server handler returns before using them for a
// dropped reply.
StubReply StubReply::dropped(double afterSeconds) {
  StubReply reply;
  reply.dropConnection = true;
  reply.delaySeconds = afterSeconds;
  return reply;
}

// listenSocket is filled in by the socket-options callback in start() so the backlog can be raised
// after binding.
struct IdentityStub::Server {
  explicit Server(const TLSMaterial& tls) : http(tls.serverCert.get(), tls.serverKey.get()) {}
  httplib::SSLServer http;
  int listenSocket = -1;
};

IdentityStub::IdentityStub() {
  installServiceEndpoints();
}

IdentityStub::~IdentityStub() {
  stop();
}

// If a later step throws, server_ stays empty; any directory already made is removed by the next
// stop().
void IdentityStub::start(int port) {
  if (server_) throw std::runtime_error("identity stub already started");
  TLSMaterial tls = TLSMaterial::make();

  std::string pattern = (std::filesystem::temp_directory_path() / "identity-stub-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's writable buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make the stub's directory");
  dir_ = pattern;
  caFile_ = dir_ + "/ca.pem";
  {
    std::ofstream out(caFile_, std::ios::binary | std::ios::trunc);
    out << tls.caPem;
    // flush reports a failed write here, before the server starts with a missing or partial CA
    // file.
    if (!out.flush()) throw std::runtime_error("cannot write " + caFile_);
  }

  {
    std::lock_guard lock(mutex_);
    // Cleared so that delays scripted after a stop() and a new start() wait in full again.
    stopRequested_ = false;
  }
  auto server = std::make_unique<Server>(tls);
  if (!server->http.is_valid()) throw std::runtime_error("TLS server set-up failed");
  Server* raw = server.get();
  raw->http.set_tcp_nodelay(true);
  // Replies that wait (scripted delays) must not hold up the others.
  raw->http.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // The first socket passed to this callback is taken as the listening one, which is the socket
  // the backlog is raised on below.
  raw->http.set_socket_options([raw](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (raw->listenSocket < 0) raw->listenSocket = sock;
  });

  // substr(0, npos) keeps the whole target when there is no "?". For "/token?a=1&a=2", path is
  // "/token", rawQuery is "a=1&a=2", and query holds both values.
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request;
    request.method = req.method;
    const auto question = req.target.find('?');
    request.path = req.target.substr(0, question);
    if (question != std::string::npos) request.rawQuery = req.target.substr(question + 1);
    request.query = parseForm(request.rawQuery);
    for (const auto& [name, value] : req.headers) {
      // The server adds its own bookkeeping entries; only what came over the wire counts.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      request.headers.emplace_back(name, value);
    }
    request.body = req.body;
    request.host = req.get_header_value("Host");
    // Resumption can be detected only because the server hands out the SSL object of the
    // connection.
    request.tlsSessionReused = req.ssl && SSL_session_reused(req.ssl) == 1;

    StubReply reply = answer(request);
    // The delay comes before both the drop and the normal answer, so a dropped reply can also
    // arrive late.
    if (reply.delaySeconds > 0) waitFor(reply.delaySeconds);
    if (reply.dropConnection) {
      // Shut the TCP connection down under the TLS layer: the client sees the peer go away
      // without a single byte of reply, as when a server process dies mid-request.
      if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      // The client never sees this status, since the socket is already shut down.
      res.status = 500;
      return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.chunked) {
      // The body sits in a shared_ptr so the provider, which runs after this handler returns,
      // still owns it. Pieces are at most 64 KiB: a 150000-byte body goes out as 65536, 65536 and
      // 18928 bytes, then done().
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_chunked_content_provider(
          reply.contentType, [body](size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            const size_t piece = std::min<size_t>(64 * 1024, body->size() - offset);
            return sink.write(body->data() + offset, piece);
          });
    } else {
      res.set_content(reply.body, reply.contentType.c_str());
    }
  };
  // As a regex, ".*" matches every path, so routing is left entirely to answer().
  const std::string everything = ".*";
  raw->http.Get(everything, handle);
  raw->http.Post(everything, handle);
  raw->http.Put(everything, handle);
  raw->http.Patch(everything, handle);
  raw->http.Delete(everything, handle);
  raw->http.Options(everything, handle);

  if (port == 0) {
    port_ = raw->http.bind_to_any_port("127.0.0.1");
    // A negative port means no port could be bound, and start() stops there.
    if (port_ < 0) throw std::runtime_error("cannot bind 127.0.0.1");
  } else {
    if (!raw->http.bind_to_port("127.0.0.1", port)) {
      throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
    }
    port_ = port;
  }
  // The library listens with a backlog of 5, which stalls bursts of parallel connects.
  if (raw->listenSocket >= 0) ::listen(raw->listenSocket, SOMAXCONN);

  server_ = std::move(server);
  // Set when listen_after_bind returns. If the server fails to run, the wait loop below then stops
  // instead of spinning forever.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([raw, ended] {
    raw->http.listen_after_bind();
    *ended = true;
  });
  // The library's stop() does nothing until its loop runs, so a stop() right after start() would
  // leave the thread serving forever: wait until it is up.
  while (!raw->http.is_running() && !*ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is set under the lock before notifying, so a handler in waitFor cannot miss the
// wake-up. The server is stopped and its thread joined before server_ is reset, because that
// thread uses it. On a second call server_ is null and dir_ empty, so nothing is done twice.
void IdentityStub::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  stopping_.notify_all();
  if (server_) {
    server_->http.stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
    caFile_.clear();
  }
}

std::string IdentityStub::hostsOverride() const {
  const std::string ip = "127.0.0.1:" + std::to_string(port_);
  const std::string local = "localhost:" + std::to_string(port_);
  return "auth=" + ip + ",data=" + ip + ",web=" + ip + ",auth-dev=" + local + ",data-dev=" + local +
         ",web-dev=" + local;
}

std::string IdentityStub::url(const std::string& pathAndQuery) const {
  return "https://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

void IdentityStub::setDefaultHandler(const std::string& method, const std::string& path,
                                     Handler handler) {
  std::lock_guard lock(mutex_);
  // Keyed by the exact method and path; a later call for the same pair replaces the earlier
  // handler.
  handlers_[{method, path}] = std::move(handler);
}

void IdentityStub::script(const std::string& method, const std::string& path, StubReply reply,
                          int times) {
  // Only positive counts and kSticky (-1) are kept; 0 and anything below -1 are ignored.
  if (times == 0 || times < kSticky) return;
  std::lock_guard lock(mutex_);
  scripts_[{method, path}].push_back({std::move(reply), times});
}

void IdentityStub::clearScripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

std::vector<RecordedRequest> IdentityStub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> IdentityStub::requestsTo(const std::string& method,
                                                      const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.method == method && request.path == path) matching.push_back(request);
  }
  return matching;
}

std::size_t IdentityStub::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void IdentityStub::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// The request is logged before any reply is chosen, so scripted and 404 answers are recorded too.
// Scripting A with times 2 and then B gives A, A, B, then the default handler. A sticky entry is
// never popped, so replies scripted after it for the same endpoint are never reached. The handler
// is called after the lock is released, so it may call the stub's locking methods without
// deadlock.
StubReply IdentityStub::answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    const auto key = std::make_pair(request.method, request.path);
    auto scripted = scripts_.find(key);
    if (scripted != scripts_.end() && !scripted->second.empty()) {
      Scripted& next = scripted->second.front();
      StubReply reply = next.reply;
      // Counts down only finite entries; the entry leaves the queue when its last use is spent.
      if (next.remaining != kSticky && --next.remaining == 0) scripted->second.pop_front();
      return reply;
    }
    auto found = handlers_.find(key);
    if (found != handlers_.end()) handler = found->second;
  }
  if (!handler) {
    return StubReply::json({{"error", {{"code", 404}, {"message", "no such endpoint"}}}}, 404);
  }
  try {
    return handler(request);
  } catch (const std::exception& error) {
    // A throwing handler becomes a 500 whose text carries the exception message.
    return StubReply::text(std::string("stub handler failed: ") + error.what(), 500);
  }
}

// The predicate makes it return as soon as stopRequested_ is true, including when stop() already
// ran before the wait began.
void IdentityStub::waitFor(double seconds) {
  std::unique_lock lock(mutex_);
  stopping_.wait_for(lock, std::chrono::duration<double>(seconds),
                     [this] { return stopRequested_; });
}

}  // namespace identitystub
