#include "testing/identity_stub/PlainHTTPRecorder.h"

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

namespace identitystub {

namespace {

constexpr const char* kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 26\r\n"
    "Connection: close\r\n\r\n{\"plain\":\"http\",\"ok\":true}";

// Reads what the client sends until a request head (and a body of the announced length) is in,
// the client stops, or a short pause passes with nothing new.
std::string readRequest(int socket) {
  std::string data;
  char buffer[4096];
  for (;;) {
    pollfd entry{socket, POLLIN, 0};
    if (poll(&entry, 1, 500) <= 0) break;
    const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    const auto headEnd = data.find("\r\n\r\n");
    if (headEnd == std::string::npos) continue;
    std::size_t length = 0;
    if (auto at = data.find("Content-Length:"); at != std::string::npos && at < headEnd) {
      length = std::strtoul(data.c_str() + at + 15, nullptr, 10);
    }
    if (data.size() >= headEnd + 4 + length) break;
  }
  return data;
}

}  // namespace

PlainHTTPRecorder::PlainHTTPRecorder() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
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
    throw std::runtime_error("plain listener: " + reason);
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

PlainHTTPRecorder::~PlainHTTPRecorder() {
  const char stop = 1;
  [[maybe_unused]] auto written = write(stopPipe_[1], &stop, 1);
  thread_.join();
  close(listener_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::string PlainHTTPRecorder::url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::size_t PlainHTTPRecorder::connectionCount() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

std::vector<std::string> PlainHTTPRecorder::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void PlainHTTPRecorder::serve() {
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
    // Recorded the moment it is accepted: a connection that sends nothing still came here.
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      received_.emplace_back();
      index = received_.size() - 1;
    }
    std::string request = readRequest(client);
    {
      std::lock_guard lock(mutex_);
      received_[index] = request;
    }
    [[maybe_unused]] auto sent = send(client, kAnswer, std::strlen(kAnswer), MSG_NOSIGNAL);
    close(client);
  }
}

}  // namespace identitystub
