/*
 * Runs a TCP listener on the loopback interface, on a port the system picks, and serves
 * connections one at a time on its own thread through the server callback. Before the callback
 * runs, each accepted connection gets an empty slot in the received list. The callback is handed a
 * function that fills that slot, so a connection counts even when it records nothing. The
 * destructor writes a byte to a pipe that the thread polls beside the listener, which ends the
 * loop before the join. readHTTPRequest gathers a request's head and its Content-Length body.
 */
#include "testing/identity_stub/ConnectionRecorder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace identitystub {

ConnectionRecorder::ConnectionRecorder(const std::string& name, Server server)
    : server_(std::move(server)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(name + ": socket: " + std::strerror(errno));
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
    throw std::runtime_error(name + ": listener: " + reason);
  }
  // Port 0 was bound, so the real port comes from getsockname.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ConnectionRecorder::~ConnectionRecorder() {
  const char stop = 1;
  [[maybe_unused]] auto written = write(stopPipe_[1], &stop, 1);
  thread_.join();
  close(listener_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::size_t ConnectionRecorder::connectionCount() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

std::vector<std::string> ConnectionRecorder::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void ConnectionRecorder::serve() {
  for (;;) {
    pollfd entries[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop signal is checked before accepting, so no pending connection is served once the
    // destructor has written.
    if (entries[1].revents) return;
    if (!(entries[0].revents & POLLIN)) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      received_.emplace_back();
      index = received_.size() - 1;
    }
    // The callback runs on this thread, and the client socket is closed as soon as it returns.
    server_(client, [this, index](std::string request) {
      std::lock_guard lock(mutex_);
      received_[index] = std::move(request);
    });
    close(client);
  }
}

std::string readHTTPRequest(const std::function<long(char* buffer, std::size_t size)>& readSome) {
  std::string data;
  char buffer[4096];
  for (;;) {
    const long n = readSome(buffer, sizeof buffer);
    // End of stream or a read error ends the read with whatever data has come in so far.
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    const auto headEnd = data.find("\r\n\r\n");
    if (headEnd == std::string::npos) continue;
    std::size_t length = 0;
    constexpr std::string_view kLength = "\r\ncontent-length:";
    // Each header line is matched case-insensitively from its preceding CRLF, up to the head's
    // end; a later Content-Length overrides an earlier one.
    for (std::size_t at = data.find("\r\n"); at != std::string::npos && at < headEnd;
         at = data.find("\r\n", at + 2)) {
      if (strncasecmp(data.c_str() + at, kLength.data(), kLength.size()) == 0) {
        length = std::strtoul(data.c_str() + at + kLength.size(), nullptr, 10);
      }
    }
    // With the head ending at offset 100 and a length of 10, the read stops once 114 bytes are in;
    // without Content-Length it stops at the head.
    if (data.size() >= headEnd + 4 + length) break;
  }
  return data;
}

}  // namespace identitystub
