#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/identity_stub/ConnectionRecorder.h"

namespace identitystub {

struct TLSMaterial;

// An HTTPS listener on 127.0.0.1, with a certificate authority of its own, that records whatever
// reaches it: every connection, counted the moment it is accepted (before any TLS), with the
// request that came on it once decrypted. It answers each request with "200 OK" and a reply that
// every endpoint of the identity service would take as a success (a token pair, a lifetime, a
// profile), so a client that should not have come here would take the answer and store it.
// Tests trust its CA beside the stand-in's and use it as the target of a redirect to another
// origin: a client that must not follow such a redirect leaves it with nothing recorded.
//
// The listener runs on a thread of its own from construction until destruction (see
// ConnectionRecorder); all members are thread-safe.
class HTTPSRecorder {
 public:
  // Makes its certificates and listens on a free port. Throws std::runtime_error when it cannot.
  HTTPSRecorder();
  ~HTTPSRecorder();
  HTTPSRecorder(const HTTPSRecorder&) = delete;
  HTTPSRecorder& operator=(const HTTPSRecorder&) = delete;

  int port() const { return recorder_.port(); }
  // "https://127.0.0.1:P" followed by the path.
  std::string url(const std::string& pathAndQuery) const;
  // The PEM text of the CA that signed its certificate.
  const std::string& caPem() const { return caPem_; }

  // Answers later requests with `reply`, sent as it stands (status line, headers and body), in
  // place of the success reply: a test can make the reply as odd as a server may.
  void setReply(std::string reply);

  // How many connections were accepted, and what came on each (the decrypted request; empty when
  // the handshake failed or nothing was sent), in the order they came.
  std::size_t connectionCount() const { return recorder_.connectionCount(); }
  std::vector<std::string> received() const { return recorder_.received(); }

 private:
  explicit HTTPSRecorder(const TLSMaterial& tls);
  void serve(int client, const std::function<void(std::string)>& record) const;

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  std::string caPem_;
  mutable std::mutex replyMutex_;
  std::string reply_;            // guarded by replyMutex_
  ConnectionRecorder recorder_;  // last: its thread uses the members above
};

}  // namespace identitystub
