#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

// System events from outside the process, as a phone's OS delivers them: the companion command
// `halvane-event` connects to the running app's socket "<data directory>/halvane.sock", writes one
// request line and reads one reply line, both JSON objects.
//
// Requests ("kind" and its fields):
//   {"kind": "local",        "alertBody": text?, "userInfo": object?}
//   {"kind": "remote",       "userInfo": object?}
//   {"kind": "remote-fetch", "userInfo": object?}   (with a fetch completion handler)
//   {"kind": "url",          "url": text}            (an opened URL)
//   {"kind": "link",         "url": text}            (a universal link)
// Replies: {"delivered": true} plus "handled" (bool) for url and link, and "fetchResult"
// ("newData", "noData", "failed", or null when the handler was not called within
// kFetchWaitSeconds) for remote-fetch; or {"error": text}.

constexpr const char* kSystemEventSocketName = "halvane.sock";
constexpr double kFetchWaitSeconds = 30;

// Hands one request to the application's delegate (main thread only) and calls `reply` once, on
// the main thread: at once, or for remote-fetch when the completion handler has been called (a
// second call of the handler is reported on the console and ignored) or the wait has passed.
void deliverSystemEvent(const nlohmann::json& request,
                        std::function<void(const nlohmann::json& reply)> reply);

// Listens on the socket and hands each request to deliverSystemEvent() on the main thread, one
// request at a time. Destroying the server stops it and removes the socket file.
class SystemEventServer {
 public:
  explicit SystemEventServer(std::string socketPath);
  ~SystemEventServer();
  SystemEventServer(const SystemEventServer&) = delete;
  SystemEventServer& operator=(const SystemEventServer&) = delete;

  // Starts listening. False (with a console line) when the path is too long, another running app
  // already listens there, or the socket cannot be made.
  bool start();
  void stop();

 private:
  void serve();
  void handle(int fd);

  std::string path_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
