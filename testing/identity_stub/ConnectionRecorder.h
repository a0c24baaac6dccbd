#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace identitystub {

// A listener on 127.0.0.1, on a free port, that records whatever reaches it: every connection,
// counted the moment it is accepted (so one that sends nothing still came here), with what its
// server says came on it. The plain and the HTTPS recorders are this listener with a server for
// one connection each.
//
// The listener runs on a thread of its own from construction until destruction; the server runs
// there, one connection after the other. All public members are thread-safe.
class ConnectionRecorder {
 public:
  // Serves one accepted connection (closed after it returns); `record` keeps what came on it and
  // may be called before the reply goes out.
  using Server = std::function<void(int client, const std::function<void(std::string)>& record)>;

  // Listens on a free port. Throws std::runtime_error (its text starting with `name`) when it
  // cannot.
  ConnectionRecorder(const std::string& name, Server server);
  ~ConnectionRecorder();
  ConnectionRecorder(const ConnectionRecorder&) = delete;
  ConnectionRecorder& operator=(const ConnectionRecorder&) = delete;

  int port() const { return port_; }
  std::size_t connectionCount() const;
  // What came on each connection, in the order they came.
  std::vector<std::string> received() const;

 private:
  void serve();

  Server server_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// Reads one HTTP request through `readSome` (which waits a short while for bytes and returns how
// many it put in the buffer, or 0 or less to stop): until its head, and a body of the announced
// length, are in, or the client stops.
std::string readHTTPRequest(const std::function<long(char* buffer, std::size_t size)>& readSome);

}  // namespace identitystub
