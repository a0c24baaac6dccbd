#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/NSBundle.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

namespace platform {

// A storyboard: scenes described in the JSON file "<name>.storyboard.json" of a resource bundle.
// Each scene names a controller class, a storyboard identifier and the scene's view tree with its
// outlets. The file is read and checked whole when the storyboard is loaded, so a mistake in it is
// reported then, naming the place, and never half-applied.
//
// The format:
//
//   {
//     "scenes": [
//       {
//         "storyboardIdentifier": "SignInController",   // unique in the file (required)
//         "class": "SignInController",                 // a registered class (required)
//         "view": {                                    // the scene's root view (optional)
//           "backgroundColor": [1, 1, 1, 1],           // red, green, blue, alpha in 0...1
//           "subviews": [
//             { "class": "UIWebView", "outlet": "webView", "delegate": "controller",
//               "frame": [0, 0, 375, 667] },
//             { "class": "UIButton", "outlet": "closeBtn", "title": "Close" }
//           ]
//         }
//       }
//     ]
//   }
//
// A view has "class" (one of "UIView", "UIWebView", "UIButton"; "UIView" when absent) and may
// have "frame" ([x, y, width, height]; the root view defaults to the main screen's bounds, other
// views to a zero rectangle), "backgroundColor", "hidden" (bool), "subviews" (views, nested as
// deep as needed), "outlet" (a name the controller accepts in setOutlet(), connected when the
// controller is instantiated), "title" (a UIButton's title) and "delegate": "controller" (a
// UIWebView whose delegate is the scene's controller, held weakly like any web view delegate;
// the controller's class must then be a UIWebViewDelegate). Unknown keys are errors, so a typo
// cannot silently drop an outlet. A scene without "view" gets a plain view.
//
// Classes: "UIViewController" is known from the start; other controller classes register a
// factory under their name (once per process, before their storyboard is used).
//
// Threads: loading and instantiating may happen on any thread; the class registry is
// thread-safe. The controller and views that instantiation makes then belong to that thread
// until they are handed to the main thread (see UIViewController).
class UIStoryboard {
 public:
  using Factory = std::function<std::shared_ptr<UIViewController>()>;

  static void registerClass(const std::string& className, Factory factory);
  static bool isClassRegistered(const std::string& className);

  // The storyboard "<name>.storyboard.json" in `bundle` (the main bundle when null). On failure
  // returns null, writes the reason to `error` when given and to the console:
  // "Could not find a storyboard named '<name>' in bundle <path>" or
  // "Storyboard '<name>': <what is wrong and where>".
  static std::shared_ptr<UIStoryboard> storyboardWithName(const std::string& name,
                                                          std::shared_ptr<NSBundle> bundle,
                                                          std::string* error = nullptr);
  // The same from a JSON text already read (the name is used in messages only).
  static std::shared_ptr<UIStoryboard> storyboardWithJSON(const std::string& name,
                                                          const std::string& jsonText,
                                                          std::string* error = nullptr);

  // A new controller of the scene with that storyboard identifier, its view tree built and its
  // outlets and delegate connections made; its view has not loaded yet (viewDidLoad runs on first
  // use of view()). Null on failure, with the reason as above:
  // "Storyboard '<name>' doesn't contain a view controller with identifier '<id>'", an
  // unregistered class, or an outlet the controller does not accept.
  std::shared_ptr<UIViewController> instantiateViewControllerWithIdentifier(
      const std::string& identifier, std::string* error = nullptr) const;

  const std::string& name() const { return name_; }
  std::vector<std::string> sceneIdentifiers() const;

  struct ViewSpec {
    std::string className = "UIView";
    std::optional<CGRect> frame;
    std::optional<std::vector<double>> backgroundColor;
    bool hidden = false;
    std::optional<std::string> outlet;
    std::optional<std::string> title;
    bool delegateIsController = false;
    std::vector<ViewSpec> subviews;
  };
  struct Scene {
    std::string identifier;
    std::string className;
    std::optional<ViewSpec> view;
  };

  UIStoryboard(std::string name, std::vector<Scene> scenes);

 private:
  std::string name_;
  std::vector<Scene> scenes_;
};

}  // namespace platform
