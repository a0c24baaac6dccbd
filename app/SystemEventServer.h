#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/foundation/JSONLimits.h"

// Listens on the system event socket (SystemEvents.h) and hands each request to
// deliverSystemEvent() on the main thread.
//
// Clients are served side by side by one thread that polls them all: a client that sends slowly,
// or nothing, delays no other. Each request has one whole deadline (`requestSeconds` from the
// connection) to come in as one line; one that does not is answered with an error and closed.
// A request longer than kMaxRequestBytes, or nested deeper than kMaxRequestDepth (arrays and
// objects), is refused with an error before it is parsed. Interrupted system calls are retried.
// At most kMaxClients connections are served at once. A newcomer is taken in all the same: it takes
// the place of the client connected longest without sending a whole request (which is told so
// with an error and closed), else of one that does not read its reply. A client keeps its place
// for its first kGraceSeconds whatever comes. Newcomers wait in the listen queue only while every
// place holds a request in the app's hands or a client still in its first kGraceSeconds.
//
// Threads: start() and stop() from one thread (the app's main thread); the server's own thread
// does the rest. Destroying the server stops it and removes the socket file it made, if that is
// still the file at the path (not one that another server has put there since). An answer
// the main thread gives after stop() is dropped.
class SystemEventServer {
 public:
  static constexpr double kRequestSeconds = 5;
  static constexpr std::size_t kMaxRequestBytes = 64 * 1024;
  static constexpr std::size_t kMaxRequestDepth = platform::kJSONMaxDepth;
  static constexpr std::size_t kMaxClients = 64;
  static constexpr double kGraceSeconds = 0.2;

  explicit SystemEventServer(std::string socketPath, double requestSeconds = kRequestSeconds);
  ~SystemEventServer();
  SystemEventServer(const SystemEventServer&) = delete;
  SystemEventServer& operator=(const SystemEventServer&) = delete;

  // Starts listening. False (with a console line) when the path is too long, another running app
  // already listens there (its socket file is left alone, now and on stop()), or the socket cannot
  // be made.
  bool start();
  void stop();

 private:
  struct Answers;
  void serve();

  std::string path_;
  double requestSeconds_;
  int listenFd_ = -1;
  bool bound_ = false;              // this server made the socket file at path_
  std::pair<dev_t, ino_t> made_{};  // that file's device and inode
  int wakePipe_[2] = {-1, -1};
  std::shared_ptr<Answers> answers_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
