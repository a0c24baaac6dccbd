/*
 * Routes one parsed request by its "kind" text: user actions go to deliverUserAction, and local,
 * remote, remote-fetch, url and link events go to the app delegate's handlers. Every other kind,
 * and a request with no usable kind, gets an error object. Each path hands the reply callback one
 * answer, though remote-fetch may hand it over later.
 */
#include "app/SystemEvents.h"

#include <optional>

#include "app/AppDelegate.h"
#include "app/UserActions.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;

namespace {

// A member that is missing or not an object gives an empty object, so the delegate's userInfo is
// always an object.
nlohmann::json objectField(const nlohmann::json& request, const char* name) {
  auto it = request.find(name);
  return it != request.end() && it->is_object() ? *it : nlohmann::json::object();
}

// A member of another type, such as a numeric "kind", counts as missing.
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
  // Reached only by a value outside the three enumerators.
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
  // User actions are checked before the delegate, so they are answered even when the app has no
  // delegate.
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
    // The timer and the handler share this state. finish moves the reply out, so only its first
    // call answers. If the timer fires first, the answer has a null fetchResult; a later handler
    // call still marks itself called, but finish then finds no reply.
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
      // Reporting on the main run loop keeps `called` and the timer on the same thread as the
      // timer's callback.
      if (RunLoop::main().isCurrent()) {
        report();
      } else {
        dispatchMainAsync(report);
      }
    };
    delegate->didReceiveRemoteNotification(application, objectField(request, "userInfo"), handler);
    // No reply here: the timer or the handler gives it.
    return;
  }
  if (*kind == "url" || *kind == "link") {
    auto url = textField(request, "url");
    // An empty url is refused like a missing one.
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
