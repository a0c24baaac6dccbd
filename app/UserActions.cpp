/*
 * Answers the "screen", "tap", "fill" and "click" requests against whatever the key window shows
 * on top. Each request first builds a Screen with topScreen(): the top controller, whether it was
 * presented, the controller that owns a visible navigation bar, and the first visible web view.
 * "screen" only describes that snapshot. A touch must first pass the presented, transition and
 * overlay checks in deliverUserAction(), then its own checks in tap(), fill() or click(), before
 * anything on the screen is touched. Pages are parsed again from the web view's source on each
 * request, so every check sees the page as it is right now.
 */
#include "app/UserActions.h"

#include <algorithm>
#include <map>
#include <optional>

#include "platform/hud/ProgressOverlay.h"
#include "platform/uikit/HTMLDocument.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIWebView.h"
#include "platform/uikit/UIWindow.h"

using namespace platform;

namespace {

// A key that is missing or holds a non-string (for example "button": 3) reads as absent, so the
// caller reports it as missing.
std::optional<std::string> textField(const nlohmann::json& request, const char* name) {
  auto it = request.find(name);
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::json error(const std::string& text) {
  return {{"error", text}};
}

// The screen on top, as a user sees it.
struct Screen {
  // This is the last controller of the presentation chain. It is compared with the window's root
  // to tell whether anything is presented.
  std::shared_ptr<UIViewController> top;  // the last controller of the presentation chain
  bool presented = false;
  // The controller whose navigation item the bar shows, when the screen shows a navigation bar.
  std::shared_ptr<UIViewController> barOwner;
  // This stays null when the top controller's view is not loaded yet or holds no visible web view.
  std::shared_ptr<UIWebView> webView;
};

// Depth first, in the order the views were added; a hidden view hides its subviews too.
std::shared_ptr<UIWebView> visibleWebView(const std::shared_ptr<UIView>& view) {
  // The visibility check comes before the type check, so a hidden web view is skipped even though
  // it matches the type.
  if (!view || view->isHidden()) return nullptr;
  if (auto web = std::dynamic_pointer_cast<UIWebView>(view)) return web;
  for (const auto& sub : view->subviews()) {
    if (auto web = visibleWebView(sub)) return web;
  }
  return nullptr;
}

std::optional<Screen> topScreen() {
  auto window = UIApplication::sharedApplication().keyWindow();
  // With no key window or no root controller there is no screen, and every kind, "screen"
  // included, is refused.
  if (!window || !window->rootViewController()) return std::nullopt;
  Screen screen;
  screen.top = window->topmostViewController();
  // This is pointer identity: when the root itself is on top, presented is false.
  screen.presented = screen.top != window->rootViewController();
  if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(screen.top)) {
    // Only a navigation controller at the top of the chain gives the screen a bar. Any other top
    // controller leaves barOwner null, so it has no title and no buttons.
    if (!navigation->navigationBar()->isHidden()) screen.barOwner = navigation->topViewController();
  }
  if (screen.top->isViewLoaded()) screen.webView = visibleWebView(screen.top->view());
  return screen;
}

// The transition the screen on top is in, if any: it is still coming in, or some controller of
// the chain is on its way out (the screen on top goes with it).
std::optional<std::string> transitionOf(const UIViewController& top) {
  // The walk goes up through presentingViewController to the root. A dismissal anywhere in the
  // chain wins over the top's own presentation.
  for (auto c = top.shared_from_this(); c; c = c->presentingViewController()) {
    if (c->isBeingDismissed()) return "dismissal";
  }
  if (top.isBeingPresented()) return "presentation";
  return std::nullopt;
}

std::vector<std::shared_ptr<UIBarButtonItem>> barButtons(const Screen& screen) {
  if (!screen.barOwner) return {};
  auto item = screen.barOwner->navigationItem();
  // The result is either empty or exactly two entries, left then right, and either entry may be
  // null. describeScreen indexes [0] and [1] on that promise.
  return {item->leftBarButtonItem(), item->rightBarButtonItem()};
}

// Fields a user types into; hidden fields, buttons, boxes to tick and file pickers are not.
bool typedIntoByUser(const web::HTMLInput& input) {
  static const char* const kOthers[] = {"hidden", "submit", "image",    "button",
                                        "reset",  "file",   "checkbox", "radio"};
  // A disabled input never counts. Any type not in kOthers, such as "email" or "password", counts
  // as typeable.
  if (input.disabled) return false;
  for (const char* type : kOthers) {
    if (input.type == type) return false;
  }
  return true;
}

// The shown page read as the web view reads it; none before the first page.
std::optional<web::HTMLDocument> shownPage(const UIWebView& webView) {
  // There is no page until the web view has a request, even if it has source.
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
    // The title falls back from the navigation item's title to the controller's own title, and
    // then to JSON null.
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
    // Buttons are checked left first. A disabled match is refused at once, even when the right
    // button has the same title and is enabled.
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
  // "fields" may be left out. The form is then submitted with no typed values. Every given value
  // is checked as text before the screen is looked at.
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
    // An empty form id matches the first form on the page.
    return formId->empty() || f.id == *formId;
  });
  if (form == page->forms.end()) return error("the page has no form \"" + *formId + "\"");
  // Every named field must be a typeable input of the chosen form. The first one that is not
  // refuses the whole fill, so nothing is typed.
  for (const auto& field : values) {
    const std::string& name = field.first;
    bool typeable = std::any_of(form->inputs.begin(), form->inputs.end(), [&](const auto& input) {
      return input.name == name && typedIntoByUser(input);
    });
    if (!typeable) {
      return error("the form \"" + *formId + "\" has no field \"" + name + "\" to type into");
    }
  }
  // The id is passed on as requested, empty included. A false result from submitForm becomes an
  // error reply.
  if (!screen.webView->submitForm(*formId, values)) {
    return error("the form \"" + *formId + "\" could not be submitted");
  }
  return {{"delivered", true}};
}

nlohmann::json click(const Screen& screen, const nlohmann::json& request) {
  auto link = textField(request, "link");
  if (!link) return error("the request has no \"link\"");
  // A web view that has not loaded its first page counts as no page, which matches shownPage().
  if (!screen.webView || !screen.webView->request()) return error("the screen shows no web page");
  if (!screen.webView->clickLink(*link)) return error("the page has no link \"" + *link + "\"");
  return {{"delivered", true}};
}

}  // namespace

bool isUserAction(const std::string& kind) {
  return kind == "screen" || kind == "tap" || kind == "fill" || kind == "click";
}

// The checks run in this order: a screen exists, then "screen" is answered, then the touch checks
// run. So "screen" also describes a root on top or a screen in transition.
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
  // Any kind other than "tap" or "fill" lands here, so callers pass only kinds that isUserAction()
  // accepts.
  return click(*screen, request);
}
