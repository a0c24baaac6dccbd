/*
 * Serves each connection that the ConnectionRecorder accepts: a TLS handshake under a context
 * built from the given certificate and key, then one HTTP request read from the decrypted stream
 * and passed to the record callback, then the current reply written back. The reply starts as the
 * fixed success JSON and can be swapped by setReply at any time. The connection thread copies it
 * under replyMutex_, so a swap in the middle of a send cannot mix two replies.
 */
#include "testing/identity_stub/HTTPSRecorder.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <stdexcept>

#include "testing/identity_stub/TLSMaterial.h"

namespace identitystub {

namespace {

constexpr const char* kBody =
    "{\"code\":200,\"access_token\":\"other-origin-AT\",\"refresh_token\":\"other-origin-RT\","
    "\"expires_in\":3600,\"data\":{\"username\":\"other-origin\"}}";

// Content-Length is computed from kBody with strlen, so the header stays right if the body text is
// edited.
std::string answer() {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(std::strlen(kBody)) + "\r\nConnection: close\r\n\r\n" + kBody;
}

// A half-built context is freed before throwing, so a failed set-up leaks nothing; on success the
// constructor hands ownership to context_.
SSL_CTX* makeContext(const TLSMaterial& tls) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context || SSL_CTX_use_certificate(context, tls.serverCert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context, tls.serverKey.get()) != 1) {
    if (context) SSL_CTX_free(context);
    throw std::runtime_error("HTTPS recorder: TLS set-up failed");
  }
  return context;
}

}  // namespace

// Delegating makes the TLS material once, so the context and caPem_ come from the same CA.
HTTPSRecorder::HTTPSRecorder() : HTTPSRecorder(TLSMaterial::make()) {}

HTTPSRecorder::HTTPSRecorder(const TLSMaterial& tls)
    : context_(makeContext(tls), &SSL_CTX_free),
      caPem_(tls.caPem),
      reply_(answer()),
      recorder_("HTTPS recorder",
                [this](int client, const std::function<void(std::string)>& record) {
                  serve(client, record);
                }) {}

HTTPSRecorder::~HTTPSRecorder() = default;

std::string HTTPSRecorder::url(const std::string& pathAndQuery) const {
  return "https://127.0.0.1:" + std::to_string(port()) + pathAndQuery;
}

void HTTPSRecorder::setReply(std::string reply) {
  std::lock_guard lock(replyMutex_);
  reply_ = std::move(reply);
}

void HTTPSRecorder::serve(int client, const std::function<void(std::string)>& record) const {
  // A client that stalls mid-handshake must not hold the listener for long.
  timeval limit{2, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(context_.get());
  if (ssl && SSL_set_fd(ssl, client) == 1 && SSL_accept(ssl) == 1) {
    // Decrypted bytes buffered inside SSL are invisible to poll on the socket, so poll runs only
    // when SSL_pending is 0. A 500 ms wait with no data ends the read with 0. WANT_READ and
    // WANT_WRITE loop again; any other error also ends it.
    record(readHTTPRequest([ssl, client](char* buffer, std::size_t size) -> long {
      for (;;) {
        if (SSL_pending(ssl) == 0) {
          pollfd entry{client, POLLIN, 0};
          if (poll(&entry, 1, 500) <= 0) return 0;
        }
        const int n = SSL_read(ssl, buffer, static_cast<int>(size));
        if (n > 0) return n;
        const int error = SSL_get_error(ssl, n);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return 0;
      }
    }));
    std::string reply;
    {
      std::lock_guard lock(replyMutex_);
      reply = reply_;
    }
    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    SSL_shutdown(ssl);
  }
  // Runs whether or not the handshake succeeded; after a failed handshake record is not called
  // here.
  if (ssl) SSL_free(ssl);
}

}  // namespace identitystub
