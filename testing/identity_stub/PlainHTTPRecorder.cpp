/*
 * Serves one canned reply per connection and hands whatever arrived to the ConnectionRecorder,
 * which owns the listening thread. The tagged private constructor takes a finished reply, so the
 * public constructors only choose the body and its content type.
 */
#include "testing/identity_stub/PlainHTTPRecorder.h"

#include <poll.h>
#include <sys/socket.h>

#include <utility>

namespace identitystub {

namespace {

// Content-Length counts the body's bytes, and Connection: close tells the client the connection
// ends after this one reply.
std::string okReply(const std::string& contentType, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

}  // namespace

PlainHTTPRecorder::PlainHTTPRecorder()
    : PlainHTTPRecorder(okReply("application/json", R"({"plain":"http","ok":true})"), Raw{}) {}

PlainHTTPRecorder::PlainHTTPRecorder(const std::string& htmlPage)
    : PlainHTTPRecorder(okReply("text/html", htmlPage), Raw{}) {}

// reply_ is declared before recorder_, so it is fully built before the thread that reads it can
// start.
PlainHTTPRecorder::PlainHTTPRecorder(std::string reply, Raw)
    : reply_(std::move(reply)),
      recorder_("plain HTTP recorder",
                [this](int client, const std::function<void(std::string)>& record) {
                  serve(client, record);
                }) {}

PlainHTTPRecorder::~PlainHTTPRecorder() = default;

// Answers whatever came, after a short pause with nothing new at the latest.
void PlainHTTPRecorder::serve(int client, const std::function<void(std::string)>& record) const {
  // Each read waits at most 500 ms; a client that stays quiet that long gets 0, the same answer a
  // closed connection gives.
  record(readHTTPRequest([client](char* buffer, std::size_t size) -> long {
    pollfd entry{client, POLLIN, 0};
    if (poll(&entry, 1, 500) <= 0) return 0;
    return recv(client, buffer, size, 0);
  }));
  // MSG_NOSIGNAL keeps a client that has already hung up from raising SIGPIPE in this process.
  [[maybe_unused]] auto sent = send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
}

std::string PlainHTTPRecorder::url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port()) + pathAndQuery;
}

std::string PlainHTTPRecorder::fillIn(std::string text) const {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{http}", url("")},
                                    {"{port}", std::to_string(port())}}) {
    // Searching again past the inserted value means a value that itself contains the mark is not
    // replaced again.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), value);
      at += value.size();
    }
  }
  return text;
}

}  // namespace identitystub
