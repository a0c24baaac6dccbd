/*
 * Loads storyboards from JSON and makes controllers from their scenes. Reader checks the whole
 * parsed tree into Scene and ViewSpec values and stops at the first problem, keeping a message
 * that gives its path. Instantiation finds the scene, makes the controller through a factory from
 * the process-wide registry, which starts with "UIViewController" and is guarded by one mutex,
 * then builds the view tree with makeView() and buildTree(). That connects outlets and web view
 * delegates, and the finished tree is stored in the controller's storyboardView_.
 */
#include "platform/uikit/UIStoryboard.h"
#include "platform/foundation/JSONLimits.h"

#include <set>

#include "platform/foundation/Console.h"
#include "platform/foundation/RegularFile.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIWebView.h"

namespace platform {

namespace {

// Function-local statics are built on first use, and C++ makes that first initialisation
// thread-safe.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

// Read and changed only while registryMutex() is held.
std::map<std::string, UIStoryboard::Factory>& registry() {
  static std::map<std::string, UIStoryboard::Factory> classes = {
      {"UIViewController", [] { return std::make_shared<UIViewController>(); }}};
  return classes;
}

UIStoryboard::Factory factoryFor(const std::string& className) {
  std::lock_guard lock(registryMutex());
  auto it = registry().find(className);
  // The factory is copied out under the lock, so callers invoke it after the lock is released; an
  // unknown class gives an empty function.
  return it == registry().end() ? UIStoryboard::Factory() : it->second;
}

// Logs the message, copies it into `error` when one is given, and returns null so callers can
// return the result directly.
std::shared_ptr<UIStoryboard> fail(const std::string& message, std::string* error) {
  NSLog(message);
  if (error) *error = message;
  return nullptr;
}

// Reads the file's JSON into scenes, or says what is wrong and where ("scenes[0].view.subviews[1]:
// ...").
class Reader {
 public:
  // Set by wrong(). Each failure returns at once, so it holds the first problem found.
  std::string error;

  bool readRoot(const nlohmann::json& root, std::vector<UIStoryboard::Scene>& scenes) {
    if (!root.is_object()) return wrong("", "the top level must be an object");
    // Keys are checked before "scenes" is looked up, so a top-level typo is reported as an unknown
    // key and not as a missing array.
    for (auto it = root.begin(); it != root.end(); ++it) {
      if (it.key() != "scenes") return wrong("", "unknown key \"" + it.key() + "\"");
    }
    auto found = root.find("scenes");
    if (found == root.end() || !found->is_array()) return wrong("", "\"scenes\" must be an array");
    std::set<std::string> identifiers;
    for (std::size_t i = 0; i < found->size(); ++i) {
      std::string where = "scenes[" + std::to_string(i) + "]";
      UIStoryboard::Scene scene;
      if (!readScene((*found)[i], where, scene)) return false;
      // Identifiers must be unique: a second scene named "Home" at index 3 fails with "scenes[3]:
      // duplicate storyboardIdentifier \"Home\"".
      if (!identifiers.insert(scene.identifier).second) {
        return wrong(where, "duplicate storyboardIdentifier \"" + scene.identifier + "\"");
      }
      scenes.push_back(std::move(scene));
    }
    return true;
  }

 private:
  bool wrong(const std::string& where, const std::string& what) {
    // For example, where "scenes[0].view" and what "missing \"class\"" give "scenes[0].view:
    // missing \"class\""; an empty where leaves the message alone.
    error = where.empty() ? what : where + ": " + what;
    return false;
  }

  // An absent optional key succeeds and leaves `out` untouched. A present key must be a non-empty
  // string, even when it is optional, so "outlet": "" is an error.
  bool readText(const nlohmann::json& object, const char* key, const std::string& where,
                bool required, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end()) {
      if (required) return wrong(where, std::string("missing \"") + key + "\"");
      return true;
    }
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
      return wrong(where, std::string("\"") + key + "\" must be a non-empty text");
    }
    out = it->get<std::string>();
    return true;
  }

  // Appends to `out`, so callers pass an empty vector. Exactly `count` entries are required, and
  // integers are accepted and converted to double.
  bool readNumbers(const nlohmann::json& value, std::size_t count, const std::string& where,
                   const char* key, std::vector<double>& out) {
    if (!value.is_array() || value.size() != count) {
      return wrong(where, std::string("\"") + key + "\" must be an array of " +
                              std::to_string(count) + " numbers");
    }
    for (const auto& n : value) {
      if (!n.is_number()) {
        return wrong(where, std::string("\"") + key + "\" must be an array of " +
                                std::to_string(count) + " numbers");
      }
      out.push_back(n.get<double>());
    }
    return true;
  }

  bool readScene(const nlohmann::json& json, const std::string& where, UIStoryboard::Scene& scene) {
    if (!json.is_object()) return wrong(where, "a scene must be an object");
    static const std::set<std::string> kKeys = {"storyboardIdentifier", "class", "view"};
    for (auto it = json.begin(); it != json.end(); ++it) {
      if (!kKeys.count(it.key())) return wrong(where, "unknown key \"" + it.key() + "\"");
    }
    std::optional<std::string> identifier, className;
    if (!readText(json, "storyboardIdentifier", where, true, identifier)) return false;
    if (!readText(json, "class", where, true, className)) return false;
    // Both dereferences are sound: the two required reads above returned true, so each optional
    // was filled.
    scene.identifier = *identifier;
    scene.className = *className;
    if (auto view = json.find("view"); view != json.end()) {
      UIStoryboard::ViewSpec spec;
      if (!readView(*view, where + ".view", spec)) return false;
      scene.view = std::move(spec);
    }
    return true;
  }

  bool readView(const nlohmann::json& json, const std::string& where,
                UIStoryboard::ViewSpec& spec) {
    if (!json.is_object()) return wrong(where, "a view must be an object");
    static const std::set<std::string> kKeys = {"class",  "frame", "backgroundColor", "hidden",
                                                "outlet", "title", "delegate",        "subviews"};
    for (auto it = json.begin(); it != json.end(); ++it) {
      if (!kKeys.count(it.key())) return wrong(where, "unknown key \"" + it.key() + "\"");
    }
    std::optional<std::string> className;
    if (!readText(json, "class", where, false, className)) return false;
    // An absent class leaves the ViewSpec default "UIView"; only the three listed class names are
    // accepted.
    if (className) {
      if (*className != "UIView" && *className != "UIWebView" && *className != "UIButton") {
        return wrong(where, "unknown view class \"" + *className + "\"");
      }
      spec.className = *className;
    }
    if (auto frame = json.find("frame"); frame != json.end()) {
      std::vector<double> f;
      if (!readNumbers(*frame, 4, where, "frame", f)) return false;
      // The order is x, y, width, height.
      spec.frame = CGRectMake(f[0], f[1], f[2], f[3]);
    }
    if (auto color = json.find("backgroundColor"); color != json.end()) {
      std::vector<double> c;
      if (!readNumbers(*color, 4, where, "backgroundColor", c)) return false;
      // The four components are stored as given; this reader does not check their range.
      spec.backgroundColor = c;
    }
    if (auto hidden = json.find("hidden"); hidden != json.end()) {
      if (!hidden->is_boolean()) return wrong(where, "\"hidden\" must be true or false");
      spec.hidden = hidden->get<bool>();
    }
    if (!readText(json, "outlet", where, false, spec.outlet)) return false;
    if (!readText(json, "title", where, false, spec.title)) return false;
    // This check needs spec.className, which is why "class" is read first; a title on a view
    // without "class" fails because the default is "UIView".
    if (spec.title && spec.className != "UIButton") {
      return wrong(where, "\"title\" is for a UIButton only");
    }
    std::optional<std::string> delegate;
    if (!readText(json, "delegate", where, false, delegate)) return false;
    if (delegate) {
      if (*delegate != "controller") return wrong(where, "\"delegate\" must be \"controller\"");
      // Only a UIWebView may take the controller as its delegate; buildTree()'s cast depends on
      // this rule.
      if (spec.className != "UIWebView")
        return wrong(where, "\"delegate\" is for a UIWebView only");
      spec.delegateIsController = true;
    }
    if (auto subviews = json.find("subviews"); subviews != json.end()) {
      if (!subviews->is_array()) return wrong(where, "\"subviews\" must be an array");
      for (std::size_t i = 0; i < subviews->size(); ++i) {
        UIStoryboard::ViewSpec child;
        // The path grows with the depth, for example "scenes[0].view.subviews[1].subviews[0]";
        // each nesting level is one recursive call.
        if (!readView((*subviews)[i], where + ".subviews[" + std::to_string(i) + "]", child)) {
          return false;
        }
        spec.subviews.push_back(std::move(child));
      }
    }
    return true;
  }
};

std::shared_ptr<UIView> makeView(const UIStoryboard::ViewSpec& spec, CGRect defaultFrame) {
  // A missing frame falls back to `defaultFrame`, so the root gets the main screen's bounds and
  // any other view a zero rectangle.
  CGRect frame = spec.frame.value_or(defaultFrame);
  std::shared_ptr<UIView> view;
  if (spec.className == "UIWebView") {
    view = std::make_shared<UIWebView>(frame);
  } else if (spec.className == "UIButton") {
    auto button = std::make_shared<UIButton>(frame);
    button->setTitle(spec.title);
    view = button;
  } else {
    view = std::make_shared<UIView>(frame);
  }
  if (spec.backgroundColor) {
    const auto& c = *spec.backgroundColor;
    view->setBackgroundColor(UIColor::colorWithRed(c[0], c[1], c[2], c[3]));
  }
  // Always applied, so a view without "hidden" is shown.
  view->setHidden(spec.hidden);
  return view;
}

// Builds the tree and makes its connections; on failure says which outlet was refused.
bool buildTree(const UIStoryboard::ViewSpec& spec, CGRect defaultFrame,
               const std::shared_ptr<UIViewController>& controller,
               const std::shared_ptr<UIWebViewDelegate>& controllerAsDelegate,
               std::shared_ptr<UIView>& out, std::string& error) {
  auto view = makeView(spec, defaultFrame);
  if (spec.delegateIsController) {
    // The static cast holds because delegateIsController is only ever set for "UIWebView", and
    // makeView() makes a UIWebView for that class.
    std::static_pointer_cast<UIWebView>(view)->setDelegate(controllerAsDelegate);
  }
  // Outlets are connected parent first, before the children exist. On refusal the whole build
  // stops, and `out` is not assigned, so no partial tree reaches the caller.
  if (spec.outlet && !controller->setOutlet(*spec.outlet, view)) {
    error = "the controller has no outlet \"" + *spec.outlet + "\" for a " + spec.className;
    return false;
  }
  for (const auto& childSpec : spec.subviews) {
    std::shared_ptr<UIView> child;
    // Only the root gets the screen-sized default; children default to CGRect{}.
    if (!buildTree(childSpec, CGRect{}, controller, controllerAsDelegate, child, error)) {
      return false;
    }
    view->addSubview(child);
  }
  out = std::move(view);
  return true;
}

// Checked before any view is built, so a controller that is no UIWebViewDelegate fails without any
// outlet being set.
bool needsWebViewDelegate(const UIStoryboard::ViewSpec& spec) {
  if (spec.delegateIsController) return true;
  for (const auto& child : spec.subviews) {
    if (needsWebViewDelegate(child)) return true;
  }
  return false;
}

}  // namespace

void UIStoryboard::registerClass(const std::string& className, Factory factory) {
  std::lock_guard lock(registryMutex());
  // A second registration under the same name replaces the first, including the built-in
  // "UIViewController".
  registry()[className] = std::move(factory);
}

bool UIStoryboard::isClassRegistered(const std::string& className) {
  return static_cast<bool>(factoryFor(className));
}

UIStoryboard::UIStoryboard(std::string name, std::vector<Scene> scenes)
    : name_(std::move(name)), scenes_(std::move(scenes)) {}

std::shared_ptr<UIStoryboard> UIStoryboard::storyboardWithName(const std::string& name,
                                                               std::shared_ptr<NSBundle> bundle,
                                                               std::string* error) {
  // When the main bundle is null too, the lookup is skipped and the message names "(no bundle)".
  if (!bundle) bundle = NSBundle::mainBundle();
  std::string bundlePath = bundle ? bundle->bundlePath() : std::string("(no bundle)");
  auto path = bundle ? bundle->pathForResource(name, "storyboard.json") : std::nullopt;
  if (!path) {
    return fail("Could not find a storyboard named '" + name + "' in bundle " + bundlePath, error);
  }
  // Read under the same size and file-type limit as other bundle resources; the reason for a
  // failure goes into the message.
  auto read = readRegularFile(*path, NSBundle::kMaxResourceBytes);
  if (!read.text) {
    return fail("Storyboard '" + name + "': cannot read " + *path + ": " + read.why, error);
  }
  return storyboardWithJSON(name, *read.text, error);
}

std::shared_ptr<UIStoryboard> UIStoryboard::storyboardWithJSON(const std::string& name,
                                                               const std::string& jsonText,
                                                               std::string* error) {
  // A storyboard nested past the limit is refused like one that does not parse: reading its
  // views recurses once per level.
  auto root = parseJSONWithinLimits(jsonText);
  // A text that does not parse or goes past the nesting limit gives the same "not valid JSON"
  // message.
  if (root.is_discarded()) return fail("Storyboard '" + name + "': not valid JSON", error);
  Reader reader;
  std::vector<Scene> scenes;
  if (!reader.readRoot(root, scenes)) {
    return fail("Storyboard '" + name + "': " + reader.error, error);
  }
  return std::make_shared<UIStoryboard>(name, std::move(scenes));
}

std::vector<std::string> UIStoryboard::sceneIdentifiers() const {
  std::vector<std::string> ids;
  for (const auto& scene : scenes_) ids.push_back(scene.identifier);
  return ids;
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateViewControllerWithIdentifier(
    const std::string& identifier, std::string* error) const {
  auto failWith = [&](const std::string& message) -> std::shared_ptr<UIViewController> {
    NSLog(message);
    if (error) *error = message;
    return nullptr;
  };
  const Scene* scene = nullptr;
  for (const auto& s : scenes_) {
    // Identifiers are unique, as Reader checked, so at most one scene matches even though the loop
    // does not stop early.
    if (s.identifier == identifier) scene = &s;
  }
  if (!scene) {
    return failWith("Storyboard '" + name_ +
                    "' doesn't contain a view controller with identifier '" + identifier + "'");
  }
  auto factory = factoryFor(scene->className);
  if (!factory) {
    return failWith("Storyboard '" + name_ + "', scene '" + identifier + "': unknown class '" +
                    scene->className + "'");
  }
  // Runs outside the registry lock because factoryFor() returned a copy.
  auto controller = factory();
  if (!controller) {
    return failWith("Storyboard '" + name_ + "', scene '" + identifier + "': class '" +
                    scene->className + "' made no controller");
  }
  // A scene without a view spec returns the controller as the factory made it, with no storyboard
  // tree.
  if (!scene->view) return controller;
  auto asDelegate = std::dynamic_pointer_cast<UIWebViewDelegate>(controller);
  if (!asDelegate && needsWebViewDelegate(*scene->view)) {
    return failWith("Storyboard '" + name_ + "', scene '" + identifier + "': class '" +
                    scene->className + "' cannot be a web view's delegate");
  }
  std::shared_ptr<UIView> root;
  std::string problem;
  if (!buildTree(*scene->view, UIScreen::mainScreen().bounds(), controller, asDelegate, root,
                 problem)) {
    return failWith("Storyboard '" + name_ + "', scene '" + identifier + "': " + problem);
  }
  // Stored only after the whole tree and every connection succeeded.
  controller->storyboardView_ = std::move(root);
  return controller;
}

}  // namespace platform
