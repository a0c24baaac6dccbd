/*
 * Implements the single application object, where every accessor takes the one mutex_. Windows are
 * held weakly: UIWindow, a friend, records them through registerWindow and makeKey, and windows()
 * returns only those still alive. Opening a URL runs check, then record, then log: canOpenURL
 * accepts http/https or a lower-cased installed scheme, and openURL then stores the URL and writes
 * it redacted to the console. UIApplicationMain binds the main run loop, installs the delegate and
 * posts the launch call so it runs on the loop's first turn.
 */
#include "platform/uikit/UIApplication.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URLRedaction.h"
#include "platform/uikit/UIWindow.h"

namespace platform {

UIApplication& UIApplication::sharedApplication() {
  // A function-local static, built on first call; C++ makes that first initialization thread-safe.
  static UIApplication application;
  return application;
}

std::shared_ptr<UIApplicationDelegate> UIApplication::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void UIApplication::setDelegate(std::weak_ptr<UIApplicationDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<UIWindow>> live;
  for (const auto& w : windows_) {
    if (auto window = w.lock()) live.push_back(std::move(window));
  }
  return live;
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const {
  std::lock_guard lock(mutex_);
  return keyWindow_.lock();
}

UIStatusBarStyle UIApplication::statusBarStyle() const {
  std::lock_guard lock(mutex_);
  return statusBarStyle_;
}

void UIApplication::setStatusBarStyle(UIStatusBarStyle style) {
  std::lock_guard lock(mutex_);
  statusBarStyle_ = style;
}

bool UIApplication::isStatusBarHidden() const {
  std::lock_guard lock(mutex_);
  return statusBarHidden_;
}

void UIApplication::setStatusBarHidden(bool hidden) {
  std::lock_guard lock(mutex_);
  statusBarHidden_ = hidden;
}

namespace {

std::string lowerCase(std::string text) {
  // Each char is cast to unsigned char before tolower, because a negative char value is undefined
  // for it.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void UIApplication::setInstalledURLSchemes(std::set<std::string> schemes) {
  // Lower-casing happens before the lock, which is then held only for the move; {"Maps", "maps"}
  // collapses to the single entry "maps".
  std::set<std::string> lowered;
  for (const auto& scheme : schemes) lowered.insert(lowerCase(scheme));
  std::lock_guard lock(mutex_);
  installedSchemes_ = std::move(lowered);
}

bool UIApplication::canOpenURL(const NSURL& url) const {
  std::string scheme = lowerCase(url.scheme());
  // http and https need no installed scheme and survive reset().
  if (scheme == "http" || scheme == "https") return true;
  std::lock_guard lock(mutex_);
  return installedSchemes_.count(scheme) != 0;
}

bool UIApplication::openURL(const NSURL& url) {
  // canOpenURL takes mutex_ itself, so it runs before this method locks; taking the non-recursive
  // mutex twice would deadlock.
  if (!canOpenURL(url)) return false;
  {
    std::lock_guard lock(mutex_);
    // The full, unredacted text is what openedURLs() returns; only the console line is redacted.
    openedURLs_.push_back(url.absoluteString());
  }
  // The identity app's sign-in URL carries the client secret: credentials stay off the console.
  NSLog("Opening URL: " + redactedURL(url.absoluteString()));
  return true;
}

std::vector<std::string> UIApplication::openedURLs() const {
  std::lock_guard lock(mutex_);
  return openedURLs_;
}

bool UIApplication::isNetworkActivityIndicatorVisible() const {
  std::lock_guard lock(mutex_);
  return networkActivityIndicatorVisible_;
}

void UIApplication::setNetworkActivityIndicatorVisible(bool visible) {
  std::lock_guard lock(mutex_);
  networkActivityIndicatorVisible_ = visible;
}

void UIApplication::reset() {
  std::lock_guard lock(mutex_);
  installedSchemes_.clear();
  openedURLs_.clear();
  networkActivityIndicatorVisible_ = false;
  delegate_.reset();
  windows_.clear();
  keyWindow_.reset();
  statusBarStyle_ = UIStatusBarStyle::Default;
  statusBarHidden_ = false;
}

void UIApplication::registerWindow(const std::shared_ptr<UIWindow>& window) {
  std::lock_guard lock(mutex_);
  // Expired entries are dropped on each registration, keeping the order of the live ones, so
  // windows_ does not fill up with dead windows.
  std::erase_if(windows_, [](const std::weak_ptr<UIWindow>& w) { return w.expired(); });
  windows_.push_back(window);
}

void UIApplication::makeKey(const std::shared_ptr<UIWindow>& window) {
  std::lock_guard lock(mutex_);
  // A window that never went through registerWindow is added here before it becomes key, so
  // keyWindow() is always one of windows().
  bool known = std::any_of(windows_.begin(), windows_.end(),
                           [&](const std::weak_ptr<UIWindow>& w) { return w.lock() == window; });
  if (!known) windows_.push_back(window);
  keyWindow_ = window;
}

std::set<std::string> urlSchemeList(std::string_view text) {
  std::set<std::string> schemes;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view name = text.substr(0, comma);
    // With no comma left, the whole rest is the name and text becomes empty, ending the loop;
    // "maps," yields only "maps", as the trailing comma leaves nothing to split. " maps , ,Orvo"
    // gives the names "maps", "" (skipped) and "Orvo", kept in its own case.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) {
      name.remove_prefix(1);
    }
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
      name.remove_suffix(1);
    }
    // A scheme followed by ":" is what a URL starts with; the whole name must be that scheme.
    if (!name.empty() && urlSchemeLength(std::string(name) + ":") == name.size()) {
      schemes.insert(std::string(name));
    }
  }
  return schemes;
}

int UIApplicationMain(int, char**, std::shared_ptr<UIApplicationDelegate> delegate) {
  RunLoop& loop = RunLoop::main();
  // The run loop is bound before anything is posted, so the launch task runs on this thread inside
  // run().
  loop.bindToCurrentThread();
  auto& application = UIApplication::sharedApplication();
  application.setDelegate(delegate);
  // The lambda holds the delegate shared_ptr, and so does this function's parameter for the whole
  // run; that keeps alive the delegate that setDelegate stores only weakly. The launch's bool
  // result is ignored.
  loop.post([delegate, &application] {
    if (delegate) delegate->application(application, nlohmann::json::object());
  });
  loop.run();
  return 0;
}

}  // namespace platform
