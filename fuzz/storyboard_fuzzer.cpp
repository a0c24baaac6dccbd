// The storyboard loader: a scene description read whole and checked, then every scene made into a
// controller with its view tree, outlets and web view delegate.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Console.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UIWebView.h"

namespace {

// A controller with the outlets the SDK's sign-in scene connects.
class FuzzWebController : public platform::UIViewController, public platform::UIWebViewDelegate {
 public:
  // "webView" is accepted only when the view really is a UIWebView: dynamic_pointer_cast gives
  // null otherwise, and false reports the refusal. "closeBtn" takes any non-null view, and every
  // other name goes to the base class.
  bool setOutlet(const std::string& name, const std::shared_ptr<platform::UIView>& view) override {
    if (name == "webView") {
      webView_ = std::dynamic_pointer_cast<platform::UIWebView>(view);
      return webView_ != nullptr;
    }
    if (name == "closeBtn") return view != nullptr;
    return UIViewController::setOutlet(name, view);
  }

 private:
  std::shared_ptr<platform::UIWebView> webView_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::setUpProcess();
  // The static initialiser registers the factory once per process, before the first storyboard
  // load, rather than again for every input.
  static const bool registered = [] {
    platform::UIStoryboard::registerClass("FuzzWebController", [] {
      return std::static_pointer_cast<platform::UIViewController>(
          std::make_shared<FuzzWebController>());
    });
    return true;
  }();
  (void)registered;
  platform::ConsoleCapture quiet(true);

  // Built with an explicit size, so NUL bytes in the input stay in the text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto storyboard = platform::UIStoryboard::storyboardWithJSON("Fuzz", text, &error);
  if (!storyboard) {
    // A load that fails must carry a reason; a null result with an empty error is what this check
    // catches.
    if (error.empty()) fuzzsupport::fail("a storyboard that does not load gave no reason");
    return 0;
  }
  // Each scene is made on its own, with its own error text, so a scene that fails does not stop
  // the rest from being made.
  for (const auto& identifier : storyboard->sceneIdentifiers()) {
    std::string instantiateError;
    auto controller =
        storyboard->instantiateViewControllerWithIdentifier(identifier, &instantiateError);
    if (!controller) {
      if (instantiateError.empty()) fuzzsupport::fail("a scene that is not made gave no reason");
      continue;
    }
    (void)controller->view();
  }
  return 0;
}
