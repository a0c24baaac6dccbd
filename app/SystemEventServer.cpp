#include "app/SystemEventServer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/SystemEvents.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/JSONLimits.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

// Answers the main thread gives, handed to the server's thread, which the wake pipe wakes. Shared
// with the answer callbacks, which may outlive the server.
struct SystemEventServer::Answers {
  std::mutex mutex;
  bool open = true;
  int wakeFd = -1;
  std::vector<std::pair<std::uint64_t, nlohmann::json>> ready;

  void give(std::uint64_t client, const nlohmann::json& answer) {
    std::lock_guard lock(mutex);
    if (!open) return;
    ready.emplace_back(client, answer);
    char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] auto n = ::write(wakeFd, &byte, 1);
  }
  std::vector<std::pair<std::uint64_t, nlohmann::json>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(ready, {});
  }
};

namespace {

nlohmann::json error(const std::string& text) {
  return {{"error", text}};
}

struct Client {
  enum class Stage { Reading, Answering, Writing, Done };
  int fd = -1;
  std::uint64_t id = 0;  // in the order the connections were accepted
  Stage stage = Stage::Reading;
  Clock::time_point accepted;
  Clock::time_point deadline;
  std::string in;
  std::string out;
  std::size_t sent = 0;
};

// Reads what has come; the whole line, or what came before the client closed its side.
// Returns the request text once it is complete.
std::optional<std::string> readRequest(Client& client) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(client.fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    if (n <= 0) return client.in;  // the client has said all it will
    auto before = client.in.size();
    client.in.append(buffer, static_cast<std::size_t>(n));
    auto end = client.in.find('\n', before);
    if (end != std::string::npos) return client.in.substr(0, end);
    if (client.in.size() > SystemEventServer::kMaxRequestBytes) return client.in;
  }
}

// Sends what it can of the reply. Returns false when the client has gone.
bool writeReply(Client& client) {
  while (client.sent < client.out.size()) {
    ssize_t n = ::send(client.fd, client.out.data() + client.sent, client.out.size() - client.sent,
                       MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    client.sent += static_cast<std::size_t>(n);
  }
  client.stage = Client::Stage::Done;
  return true;
}

}  // namespace

SystemEventServer::SystemEventServer(std::string socketPath, double requestSeconds)
    : path_(std::move(socketPath)), requestSeconds_(requestSeconds) {}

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

  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  bound_ = listenFd_ >= 0 &&
           ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  // What bind() made, told by what is at the path right after it: stop() removes that file only.
  struct stat made {};
  if (bound_ && ::lstat(path_.c_str(), &made) != 0) made = {};
  made_ = {made.st_dev, made.st_ino};
  if (!bound_ || !S_ISSOCK(made.st_mode) || ::chmod(path_.c_str(), 0600) ||
      ::listen(listenFd_, 16) || ::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK)) {
    NSLog("System events: cannot listen on " + path_ + ": " + std::strerror(errno));
    stop();
    return false;
  }
  answers_ = std::make_shared<Answers>();
  answers_->wakeFd = wakePipe_[1];
  stopping_ = false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void SystemEventServer::stop() {
  stopping_ = true;
  if (answers_) {
    // Late answers go nowhere from here; the pipe is about to close.
    std::lock_guard lock(answers_->mutex);
    answers_->open = false;
  }
  if (wakePipe_[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wakePipe_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  answers_.reset();
  for (int* fd : {&listenFd_, &wakePipe_[0], &wakePipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // Only the socket file this server made is removed: when start() found another running app on
  // the path, or another server has put its socket there since, the file is that one's, and
  // removing it would cut it off from its events.
  struct stat there {};
  if (bound_ && ::lstat(path_.c_str(), &there) == 0 && S_ISSOCK(there.st_mode) &&
      std::pair(there.st_dev, there.st_ino) == made_) {
    ::unlink(path_.c_str());
  }
  bound_ = false;
}

void SystemEventServer::serve() {
  pthread_setname_np(pthread_self(), "halvane-events");
  const auto requestTime =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(requestSeconds_));
  const auto answerTime = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kFetchWaitSeconds + 5));
  const auto graceTime =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kGraceSeconds));
  std::vector<Client> clients;
  std::uint64_t nextId = 1;

  auto reply = [&](Client& client, const nlohmann::json& answer) {
    client.out = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    client.sent = 0;
    client.stage = Client::Stage::Writing;
    client.deadline = Clock::now() + requestTime;
    if (!writeReply(client)) client.stage = Client::Stage::Done;
  };

  // A whole request has come: refused here, or handed to the main thread to answer.
  auto take = [&](Client& client, const std::string& line) {
    if (line.size() > kMaxRequestBytes) return reply(client, error("the request is too long"));
    if (!jsonNestingWithin(line, kMaxRequestDepth)) {
      return reply(client, error("the request nests deeper than " +
                                 std::to_string(kMaxRequestDepth) + " levels"));
    }
    auto request = parseJSONWithinLimits(line, kMaxRequestDepth);
    if (request.is_discarded() || !request.is_object()) {
      return reply(client, error("the request is not a JSON object"));
    }
    client.stage = Client::Stage::Answering;
    client.deadline = Clock::now() + answerTime;
    client.in.clear();
    dispatchMainAsync([request = std::move(request), answers = answers_, id = client.id] {
      deliverSystemEvent(
          request, [answers, id](const nlohmann::json& answer) { answers->give(id, answer); });
    });
  };

  // When every place is taken, a newcomer takes the place of the client that has been connected
  // longest without a whole request. Its age counts from the connection, not from its last byte
  // (each connection carries one request), so a client dripping a byte now and then keeps no place
  // against one that sends its request at once. A client whose request is in the app's hands keeps
  // its place; one that does not read its reply gives it up only when no client without a whole
  // request is left. No client loses its place in its first kGraceSeconds: clients reconnecting
  // as fast as they are dropped would otherwise push out one that connected among them before it
  // had written its request.
  auto droppable = [&](const Client& client, Clock::time_point now) {
    return (client.stage == Client::Stage::Reading || client.stage == Client::Stage::Writing) &&
           now - client.accepted >= graceTime;
  };
  auto dropOne = [&](const Client& newcomer) {
    auto now = Clock::now();
    for (auto stage : {Client::Stage::Reading, Client::Stage::Writing}) {
      for (;;) {
        Client* oldest = nullptr;
        for (auto& client : clients) {
          if (client.stage == stage && droppable(client, now) && client.id < newcomer.id &&
              (!oldest || client.id < oldest->id)) {
            oldest = &client;
          }
        }
        if (!oldest) break;
        if (stage == Client::Stage::Reading) {
          // Its request may have come whole since the last poll: that one is served, not dropped.
          if (auto line = readRequest(*oldest)) {
            take(*oldest, *line);
            if (oldest->stage != Client::Stage::Done) continue;
          } else {
            std::string text =
                error("the request did not come before another client needed its place").dump() +
                "\n";
            [[maybe_unused]] auto n =
                ::send(oldest->fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          }
        }
        ::close(oldest->fd);
        oldest->fd = -1;
        oldest->stage = Client::Stage::Done;
        return;
      }
    }
  };
  auto closeDone = [&] {
    clients.erase(std::remove_if(clients.begin(), clients.end(),
                                 [](const Client& c) {
                                   if (c.stage != Client::Stage::Done) return false;
                                   if (c.fd >= 0) ::close(c.fd);
                                   return true;
                                 }),
                  clients.end());
  };
  auto placesTaken = [&] {
    return static_cast<std::size_t>(
        std::count_if(clients.begin(), clients.end(),
                      [](const Client& c) { return c.stage != Client::Stage::Done; }));
  };
  // One more may come in: there is a free place, or one that can be freed. A client dropped for
  // it may turn out to have sent its whole request, and keeps its place; then no one more comes in
  // until a place is free, which keeps the clients at most one over kMaxClients.
  auto roomForOneMore = [&](Clock::time_point now) {
    auto taken = placesTaken();
    return taken < kMaxClients || (taken == kMaxClients &&
                                   std::any_of(clients.begin(), clients.end(),
                                               [&](const Client& c) { return droppable(c, now); }));
  };

  while (!stopping_) {
    std::vector<pollfd> fds;
    fds.push_back({wakePipe_[0], POLLIN, 0});
    auto now = Clock::now();
    bool accepting = roomForOneMore(now);
    fds.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
    auto wakeAt = Clock::time_point::max();
    for (const auto& client : clients) {
      short events = client.stage == Client::Stage::Reading   ? POLLIN
                     : client.stage == Client::Stage::Writing ? POLLOUT
                                                              : 0;
      fds.push_back({client.fd, events, 0});
      wakeAt = std::min(wakeAt, client.deadline);
      // Full of newcomers: listening again once the first of them can give its place up.
      if (!accepting && events && client.accepted + graceTime > now) {
        wakeAt = std::min(wakeAt, client.accepted + graceTime);
      }
    }
    int timeout = -1;
    if (wakeAt != Clock::time_point::max()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
      timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60 * 60 * 1000));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      NSLog(std::string("System events: the server stops: ") + std::strerror(errno));
      break;
    }
    if (stopping_) break;

    if (fds[0].revents) {
      char drain[64];
      while (::read(wakePipe_[0], drain, sizeof(drain)) > 0) {
      }
      for (auto& [id, answer] : answers_->take()) {
        auto it = std::find_if(clients.begin(), clients.end(),
                               [id = id](const Client& c) { return c.id == id; });
        if (it != clients.end() && it->stage == Client::Stage::Answering) reply(*it, answer);
      }
    }

    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      short revents = fds[i + 2].revents;
      if (!revents || client.stage == Client::Stage::Done) continue;
      if (client.stage == Client::Stage::Reading && (revents & (POLLIN | POLLHUP | POLLERR))) {
        if (auto line = readRequest(client)) take(client, *line);
      } else if (client.stage == Client::Stage::Writing && (revents & (POLLOUT | POLLERR))) {
        if (!writeReply(client)) client.stage = Client::Stage::Done;
      } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        client.stage = Client::Stage::Done;  // gone while its answer was awaited
      }
    }

    // The listen queue is emptied even when every place is taken, so that a client does not wait
    // there behind ones that send nothing. A round takes in at most kMaxClients, so that a stream
    // of newcomers does not keep the server from the clients it has.
    if (accepting && (fds[1].revents & POLLIN)) {
      closeDone();  // their sockets count against the bound too
      for (std::size_t taken = 0; taken < kMaxClients;) {
        if (!roomForOneMore(Clock::now())) break;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EINTR) continue;
          break;  // nothing more waiting (or the client left before it was taken)
        }
        ++taken;
        Client client;
        client.fd = fd;
        client.id = nextId++;
        client.accepted = Clock::now();
        client.deadline = client.accepted + requestTime;
        clients.push_back(std::move(client));
        if (placesTaken() > kMaxClients) dropOne(clients.back());
      }
    }

    now = Clock::now();
    for (auto& client : clients) {
      if (client.stage == Client::Stage::Done || client.deadline > now) continue;
      if (client.stage == Client::Stage::Reading) {
        reply(client, error("the request did not come in time"));
      } else if (client.stage == Client::Stage::Answering) {
        reply(client, error("the app did not answer"));
      } else {
        client.stage = Client::Stage::Done;  // the client does not read its reply
      }
    }
    closeDone();
  }
  for (const auto& client : clients) ::close(client.fd);
}
