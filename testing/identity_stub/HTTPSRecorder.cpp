#include "testing/identity_stub/HTTPSRecorder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "testing/identity_stub/TLSMaterial.h"

namespace identitystub {

namespace {

constexpr const char* kBody =
    "{\"code\":200,\"access_token\":\"other-origin-AT\",\"refresh_token\":\"other-origin-RT\","
    "\"expires_in\":3600,\"data\":{\"username\":\"other-origin\"}}";

std::string answer() {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(std::strlen(kBody)) + "\r\nConnection: close\r\n\r\n" + kBody;
}

// Reads the request until its head (and a body of the announced length) is in, the client stops,
// or a short pause passes with nothing new.
std::string readRequest(SSL* ssl, int socket) {
  std::string data;
  char buffer[4096];
  for (;;) {
    if (SSL_pending(ssl) == 0) {
      pollfd entry{socket, POLLIN, 0};
      if (poll(&entry, 1, 500) <= 0) break;
    }
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) {
      const int error = SSL_get_error(ssl, n);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
      break;
    }
    data.append(buffer, static_cast<std::size_t>(n));
    const auto headEnd = data.find("\r\n\r\n");
    if (headEnd == std::string::npos) continue;
    std::size_t length = 0;
    for (const char* name : {"Content-Length:", "content-length:"}) {
      if (auto at = data.find(name); at != std::string::npos && at < headEnd) {
        length = std::strtoul(data.c_str() + at + 15, nullptr, 10);
      }
    }
    if (data.size() >= headEnd + 4 + length) break;
  }
  return data;
}

}  // namespace

HTTPSRecorder::HTTPSRecorder() {
  TLSMaterial tls = TLSMaterial::make();
  caPem_ = tls.caPem;
  context_ = SSL_CTX_new(TLS_server_method());
  if (!context_ || SSL_CTX_use_certificate(context_, tls.serverCert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context_, tls.serverKey.get()) != 1) {
    if (context_) SSL_CTX_free(context_);
    throw std::runtime_error("HTTPS recorder: TLS set-up failed");
  }

  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    SSL_CTX_free(context_);
    throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      pipe2(stopPipe_, O_CLOEXEC) != 0) {
    const std::string reason = std::strerror(errno);
    close(listener_);
    SSL_CTX_free(context_);
    throw std::runtime_error("HTTPS recorder listener: " + reason);
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HTTPSRecorder::~HTTPSRecorder() {
  const char stop = 1;
  [[maybe_unused]] auto written = write(stopPipe_[1], &stop, 1);
  thread_.join();
  close(listener_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
  SSL_CTX_free(context_);
}

std::string HTTPSRecorder::url(const std::string& pathAndQuery) const {
  return "https://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::size_t HTTPSRecorder::connectionCount() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

std::vector<std::string> HTTPSRecorder::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void HTTPSRecorder::serve() {
  const std::string reply = answer();
  for (;;) {
    pollfd entries[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents) return;
    if (!(entries[0].revents & POLLIN)) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Recorded the moment it is accepted: a connection that never finishes its handshake still
    // came here.
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      received_.emplace_back();
      index = received_.size() - 1;
    }
    // A client that stalls mid-handshake must not hold the listener for long.
    timeval limit{2, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(context_);
    if (ssl && SSL_set_fd(ssl, client) == 1 && SSL_accept(ssl) == 1) {
      std::string request = readRequest(ssl, client);
      {
        std::lock_guard lock(mutex_);
        received_[index] = request;
      }
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      SSL_shutdown(ssl);
    }
    if (ssl) SSL_free(ssl);
    close(client);
  }
}

}  // namespace identitystub
