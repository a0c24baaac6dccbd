#include "testing/identity_stub/PlainHTTPRecorder.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace identitystub {

namespace {

constexpr const char* kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 26\r\n"
    "Connection: close\r\n\r\n{\"plain\":\"http\",\"ok\":true}";

// Answers whatever came, after a short pause with nothing new at the latest.
void serve(int client, const std::function<void(std::string)>& record) {
  record(readHTTPRequest([client](char* buffer, std::size_t size) -> long {
    pollfd entry{client, POLLIN, 0};
    if (poll(&entry, 1, 500) <= 0) return 0;
    return recv(client, buffer, size, 0);
  }));
  [[maybe_unused]] auto sent = send(client, kAnswer, std::strlen(kAnswer), MSG_NOSIGNAL);
}

}  // namespace

PlainHTTPRecorder::PlainHTTPRecorder() : recorder_("plain HTTP recorder", serve) {}

PlainHTTPRecorder::~PlainHTTPRecorder() = default;

std::string PlainHTTPRecorder::url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port()) + pathAndQuery;
}

}  // namespace identitystub
