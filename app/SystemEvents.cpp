#include "app/SystemEvents.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "app/AppDelegate.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;

namespace {

constexpr size_t kMaxRequestBytes = 64 * 1024;

nlohmann::json objectField(const nlohmann::json& request, const char* name) {
  auto it = request.find(name);
  return it != request.end() && it->is_object() ? *it : nlohmann::json::object();
}

std::optional<std::string> textField(const nlohmann::json& request, const char* name) {
  auto it = request.find(name);
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const char* fetchResultName(UIBackgroundFetchResult result) {
  switch (result) {
    case UIBackgroundFetchResult::NewData:
      return "newData";
    case UIBackgroundFetchResult::NoData:
      return "noData";
    case UIBackgroundFetchResult::Failed:
      return "failed";
  }
  return "failed";
}

nlohmann::json error(const std::string& text) {
  return {{"error", text}};
}

}  // namespace

void deliverSystemEvent(const nlohmann::json& request,
                        std::function<void(const nlohmann::json& reply)> reply) {
  auto& application = UIApplication::sharedApplication();
  auto delegate = std::dynamic_pointer_cast<AppDelegate>(application.delegate());
  auto kind = request.is_object() ? textField(request, "kind") : std::nullopt;
  if (!kind) return reply(error("the request has no \"kind\""));
  if (!delegate) return reply(error("the app has no delegate"));

  if (*kind == "local") {
    UILocalNotification notification;
    notification.alertBody = textField(request, "alertBody");
    notification.userInfo = objectField(request, "userInfo");
    delegate->didReceiveLocalNotification(application, notification);
    return reply({{"delivered", true}});
  }
  if (*kind == "remote") {
    delegate->didReceiveRemoteNotification(application, objectField(request, "userInfo"));
    return reply({{"delivered", true}});
  }
  if (*kind == "remote-fetch") {
    // The handler may be kept and called later, or never; the reply goes out once either way.
    struct State {
      std::function<void(const nlohmann::json&)> reply;
      bool called = false;
      RunLoop::TimerId timer = 0;
    };
    auto state = std::make_shared<State>();
    state->reply = std::move(reply);
    auto finish = [state](const nlohmann::json& answer) {
      auto done = std::move(state->reply);
      state->reply = nullptr;
      if (done) done(answer);
    };
    state->timer = RunLoop::main().postAfter(kFetchWaitSeconds, [state, finish] {
      if (state->called) return;
      NSLog("System: the fetch completion handler was not called in time");
      finish({{"delivered", true}, {"fetchResult", nullptr}});
    });
    auto handler = [state, finish](UIBackgroundFetchResult result) {
      auto report = [state, finish, result] {
        if (state->called) {
          NSLog("System: the fetch completion handler was called again; the call is ignored");
          return;
        }
        state->called = true;
        RunLoop::main().cancel(state->timer);
        NSLog(std::string("System: fetch completion handler called (") + fetchResultName(result) +
              ")");
        finish({{"delivered", true}, {"fetchResult", fetchResultName(result)}});
      };
      if (RunLoop::main().isCurrent()) {
        report();
      } else {
        dispatchMainAsync(report);
      }
    };
    delegate->didReceiveRemoteNotification(application, objectField(request, "userInfo"), handler);
    return;
  }
  if (*kind == "url" || *kind == "link") {
    auto url = textField(request, "url");
    if (!url || url->empty()) return reply(error("the request has no \"url\""));
    bool handled;
    if (*kind == "url") {
      handled = delegate->openURL(application, *url, nlohmann::json::object());
    } else {
      NSUserActivity activity;
      activity.webpageURL = *url;
      handled = delegate->continueUserActivity(application, activity, [] {});
    }
    return reply({{"delivered", true}, {"handled", handled}});
  }
  reply(error("unknown event kind \"" + *kind + "\""));
}

// ---- server ----

SystemEventServer::SystemEventServer(std::string socketPath) : path_(std::move(socketPath)) {}

SystemEventServer::~SystemEventServer() {
  stop();
}

bool SystemEventServer::start() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof(address.sun_path)) {
    NSLog("System events: the socket path is too long: " + path_);
    return false;
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);

  // A socket file left by an app that was killed is replaced; one that answers belongs to a
  // running app, which keeps it.
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    bool alive = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    if (alive) {
      NSLog("System events: another app is already listening on " + path_);
      return false;
    }
  }
  ::unlink(path_.c_str());

  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ||
      ::chmod(path_.c_str(), 0600) || ::listen(listenFd_, 8) || ::pipe2(wakePipe_, O_CLOEXEC)) {
    NSLog("System events: cannot listen on " + path_ + ": " + std::strerror(errno));
    stop();
    return false;
  }
  stopping_ = false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void SystemEventServer::stop() {
  stopping_ = true;
  if (wakePipe_[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wakePipe_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&listenFd_, &wakePipe_[0], &wakePipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  ::unlink(path_.c_str());
}

void SystemEventServer::serve() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void SystemEventServer::handle(int fd) {
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  std::string line;
  char buffer[4096];
  while (line.find('\n') == std::string::npos && line.size() <= kMaxRequestBytes) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  nlohmann::json reply;
  if (line.size() > kMaxRequestBytes) {
    reply = error("the request is too long");
  } else {
    auto request = nlohmann::json::parse(line.substr(0, line.find('\n')), nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      reply = error("the request is not a JSON object");
    } else {
      // The main thread answers; this thread waits, but gives up when the server stops.
      struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<nlohmann::json> value;
      };
      auto answer = std::make_shared<Answer>();
      dispatchMainAsync([request, answer] {
        deliverSystemEvent(request, [answer](const nlohmann::json& value) {
          std::lock_guard lock(answer->mutex);
          if (!answer->value) answer->value = value;
          answer->ready.notify_all();
        });
      });
      std::unique_lock lock(answer->mutex);
      auto deadline =
          std::chrono::steady_clock::now() + std::chrono::duration<double>(kFetchWaitSeconds + 5);
      while (!answer->value && !stopping_ && std::chrono::steady_clock::now() < deadline) {
        answer->ready.wait_for(lock, std::chrono::milliseconds(50));
      }
      reply = answer->value ? *answer->value : error("the app did not answer");
    }
  }
  std::string out = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}
