#include "app/SystemEvents.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "app/AppDelegate.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/hud/ProgressOverlay.h"
#include "platform/uikit/HTMLDocument.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIWebView.h"
#include "platform/uikit/UIWindow.h"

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

// ---- the user's hands on the screen ----

// The screen on top, as a user sees it.
struct Screen {
  std::shared_ptr<UIViewController> top;  // the last controller of the presentation chain
  bool presented = false;
  // The controller whose navigation item the bar shows, when the screen shows a navigation bar.
  std::shared_ptr<UIViewController> barOwner;
  std::shared_ptr<UIWebView> webView;
};

// Depth first, in the order the views were added; a hidden view hides its subviews too.
std::shared_ptr<UIWebView> visibleWebView(const std::shared_ptr<UIView>& view) {
  if (!view || view->isHidden()) return nullptr;
  if (auto web = std::dynamic_pointer_cast<UIWebView>(view)) return web;
  for (const auto& sub : view->subviews()) {
    if (auto web = visibleWebView(sub)) return web;
  }
  return nullptr;
}

std::optional<Screen> topScreen() {
  auto window = UIApplication::sharedApplication().keyWindow();
  if (!window || !window->rootViewController()) return std::nullopt;
  Screen screen;
  screen.top = window->topmostViewController();
  screen.presented = screen.top != window->rootViewController();
  if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(screen.top)) {
    if (!navigation->navigationBar()->isHidden()) screen.barOwner = navigation->topViewController();
  }
  if (screen.top->isViewLoaded()) screen.webView = visibleWebView(screen.top->view());
  return screen;
}

// The transition the screen on top is in, if any: it is still coming in, or some controller of
// the chain is on its way out (the screen on top goes with it).
std::optional<std::string> transitionOf(const UIViewController& top) {
  for (auto c = top.shared_from_this(); c; c = c->presentingViewController()) {
    if (c->isBeingDismissed()) return "dismissal";
  }
  if (top.isBeingPresented()) return "presentation";
  return std::nullopt;
}

std::vector<std::shared_ptr<UIBarButtonItem>> barButtons(const Screen& screen) {
  if (!screen.barOwner) return {};
  auto item = screen.barOwner->navigationItem();
  return {item->leftBarButtonItem(), item->rightBarButtonItem()};
}

// Fields a user types into; hidden fields, buttons, boxes to tick and file pickers are not.
bool typedIntoByUser(const web::HTMLInput& input) {
  static const char* const kOthers[] = {"hidden", "submit", "image",    "button",
                                        "reset",  "file",   "checkbox", "radio"};
  if (input.disabled) return false;
  for (const char* type : kOthers) {
    if (input.type == type) return false;
  }
  return true;
}

// The shown page read as the web view reads it; none before the first page.
std::optional<web::HTMLDocument> shownPage(const UIWebView& webView) {
  if (!webView.request()) return std::nullopt;
  return web::parseHTML(webView.pageSource());
}

nlohmann::json describeButton(const std::shared_ptr<UIBarButtonItem>& button) {
  if (!button) return nullptr;
  return {{"title", button->title()}, {"enabled", button->isEnabled()}};
}

nlohmann::json describeWebView(const UIWebView& webView) {
  auto request = webView.request();
  nlohmann::json forms = nlohmann::json::array(), links = nlohmann::json::array();
  if (auto page = shownPage(webView)) {
    for (const auto& form : page->forms) {
      nlohmann::json fields = nlohmann::json::array();
      for (const auto& input : form.inputs) {
        if (typedIntoByUser(input)) fields.push_back(input.name);
      }
      forms.push_back({{"id", form.id}, {"fields", fields}});
    }
    for (const auto& link : page->links) links.push_back({{"id", link.id}, {"text", link.text}});
  }
  return {{"url", request ? nlohmann::json(request->url) : nlohmann::json(nullptr)},
          {"title", webView.pageTitle()},
          {"loading", webView.isLoading()},
          {"forms", forms},
          {"links", links}};
}

nlohmann::json describeScreen(const Screen& screen) {
  auto buttons = barButtons(screen);
  nlohmann::json title = nullptr;
  if (screen.barOwner) {
    auto shown = screen.barOwner->navigationItem()->title();
    if (!shown) shown = screen.barOwner->title();
    if (shown) title = *shown;
  }
  auto overlay = ProgressOverlay::state();
  auto transition = transitionOf(*screen.top);
  return {
      {"presented", screen.presented},
      {"title", title},
      {"buttons",
       {{"left", describeButton(buttons.empty() ? nullptr : buttons[0])},
        {"right", describeButton(buttons.empty() ? nullptr : buttons[1])}}},
      {"transition", transition ? nlohmann::json(*transition) : nlohmann::json(nullptr)},
      {"overlay", {{"visible", overlay.visible}, {"blocksTouches", overlay.blocksTouches}}},
      {"web", screen.webView ? describeWebView(*screen.webView) : nlohmann::json(nullptr)},
  };
}

nlohmann::json tap(const Screen& screen, const nlohmann::json& request) {
  auto title = textField(request, "button");
  if (!title) return error("the request has no \"button\"");
  for (const auto& button : barButtons(screen)) {
    if (!button || button->title() != *title) continue;
    if (!button->isEnabled()) return error("the bar button \"" + *title + "\" is disabled");
    button->tap();
    return {{"delivered", true}};
  }
  return error("the screen has no bar button \"" + *title + "\"");
}

nlohmann::json fill(const Screen& screen, const nlohmann::json& request) {
  auto formId = textField(request, "form");
  if (!formId) return error("the request has no \"form\"");
  auto fields = request.find("fields");
  std::map<std::string, std::string> values;
  if (fields != request.end()) {
    if (!fields->is_object()) return error("\"fields\" is not an object");
    for (const auto& [name, value] : fields->items()) {
      if (!value.is_string()) return error("the value of the field \"" + name + "\" is not a text");
      values[name] = value.get<std::string>();
    }
  }
  auto page = screen.webView ? shownPage(*screen.webView) : std::nullopt;
  if (!page) return error("the screen shows no web page");
  auto form = std::find_if(page->forms.begin(), page->forms.end(), [&](const web::HTMLForm& f) {
    return formId->empty() || f.id == *formId;
  });
  if (form == page->forms.end()) return error("the page has no form \"" + *formId + "\"");
  for (const auto& field : values) {
    const std::string& name = field.first;  // a plain reference: lambdas cannot capture bindings
    bool typeable = std::any_of(form->inputs.begin(), form->inputs.end(), [&](const auto& input) {
      return input.name == name && typedIntoByUser(input);
    });
    if (!typeable) {
      return error("the form \"" + *formId + "\" has no field \"" + name + "\" to type into");
    }
  }
  if (!screen.webView->submitForm(*formId, values)) {
    return error("the form \"" + *formId + "\" could not be submitted");
  }
  return {{"delivered", true}};
}

nlohmann::json click(const Screen& screen, const nlohmann::json& request) {
  auto link = textField(request, "link");
  if (!link) return error("the request has no \"link\"");
  if (!screen.webView || !screen.webView->request()) return error("the screen shows no web page");
  if (!screen.webView->clickLink(*link)) return error("the page has no link \"" + *link + "\"");
  return {{"delivered", true}};
}

bool isUserAction(const std::string& kind) {
  return kind == "screen" || kind == "tap" || kind == "fill" || kind == "click";
}

nlohmann::json deliverUserAction(const std::string& kind, const nlohmann::json& request) {
  auto screen = topScreen();
  if (!screen) return error("the app shows no screen");
  if (kind == "screen") return {{"delivered", true}, {"screen", describeScreen(*screen)}};
  // A touch goes nowhere a user's finger could not go.
  if (!screen->presented) return error("no screen is presented");
  if (auto transition = transitionOf(*screen->top)) {
    return error(*transition == "dismissal" ? "the screen is being dismissed"
                                            : "the screen is still being presented");
  }
  if (ProgressOverlay::state().blocksTouches) {
    return error("the progress overlay covers the screen and takes no touches");
  }
  if (kind == "tap") return tap(*screen, request);
  if (kind == "fill") return fill(*screen, request);
  return click(*screen, request);
}

}  // namespace

void deliverSystemEvent(const nlohmann::json& request,
                        std::function<void(const nlohmann::json& reply)> reply) {
  auto& application = UIApplication::sharedApplication();
  auto delegate = std::dynamic_pointer_cast<AppDelegate>(application.delegate());
  auto kind = request.is_object() ? textField(request, "kind") : std::nullopt;
  if (!kind) return reply(error("the request has no \"kind\""));
  if (isUserAction(*kind)) return reply(deliverUserAction(*kind, request));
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
  bound_ = listenFd_ >= 0 &&
           ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (!bound_ || ::chmod(path_.c_str(), 0600) || ::listen(listenFd_, 8) ||
      ::pipe2(wakePipe_, O_CLOEXEC)) {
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
  // Only the socket file this server made is removed: when start() found another running app on
  // the path, the file is that app's, and removing it would cut that app off from its events.
  if (bound_) ::unlink(path_.c_str());
  bound_ = false;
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
