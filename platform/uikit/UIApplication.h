#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIViewController.h"

namespace platform {

class UIApplication;
class UIWindow;

// What the app gives the application object (the app's delegate class usually also derives from
// UIResponder). Calls come on the main thread.
class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  // The launch. The options are a dictionary (an empty object on a plain start).
  virtual bool application(UIApplication& application, const nlohmann::json& launchOptions) = 0;
};

// The running application: its windows, the key window, the status bar and the delegate.
// One per process. Thread-safe.
class UIApplication {
 public:
  static UIApplication& sharedApplication();

  // The delegate is not retained: whoever installs it keeps it (UIApplicationMain does).
  std::shared_ptr<UIApplicationDelegate> delegate() const;
  void setDelegate(std::weak_ptr<UIApplicationDelegate> delegate);

  // The windows that still exist, in the order they were made.
  std::vector<std::shared_ptr<UIWindow>> windows() const;
  std::shared_ptr<UIWindow> keyWindow() const;

  UIStatusBarStyle statusBarStyle() const;
  void setStatusBarStyle(UIStatusBarStyle style);
  bool isStatusBarHidden() const;
  void setStatusBarHidden(bool hidden);

  // Other apps. A URL can be opened when its scheme (any case) is "http" or "https" (the system
  // browser) or the scheme of an installed app. Which apps are installed is the device's business:
  // the app's configuration or a test sets their URL schemes.
  void setInstalledURLSchemes(std::set<std::string> schemes);
  bool canOpenURL(const NSURL& url) const;
  // Hands the URL to the app that opens it: the URL is recorded and written on the console
  // ("Opening URL: <text>", credentials written "<redacted>" as redactedURL does) so that a person
  // running the app sees where it went. Returns false (and records nothing) when canOpenURL says
  // no.
  bool openURL(const NSURL& url);
  // The URLs opened so far, oldest first.
  std::vector<std::string> openedURLs() const;

  bool isNetworkActivityIndicatorVisible() const;
  void setNetworkActivityIndicatorVisible(bool visible);

  // Forgets windows, key window, delegate, status bar settings, installed apps, opened URLs and
  // the activity indicator (test tear-down).
  void reset();

 private:
  friend class UIWindow;
  void registerWindow(const std::shared_ptr<UIWindow>& window);
  void makeKey(const std::shared_ptr<UIWindow>& window);

  mutable std::mutex mutex_;
  std::weak_ptr<UIApplicationDelegate> delegate_;
  std::vector<std::weak_ptr<UIWindow>> windows_;
  std::weak_ptr<UIWindow> keyWindow_;
  UIStatusBarStyle statusBarStyle_ = UIStatusBarStyle::Default;
  bool statusBarHidden_ = false;
  std::set<std::string> installedSchemes_;  // lower case
  std::vector<std::string> openedURLs_;
  bool networkActivityIndicatorVisible_ = false;
};

// The URL schemes named in a comma-separated list ("orvo-orvoid, maps"): blanks around a name
// are dropped, and so are empty names and names that are no URL scheme (a letter, then letters,
// digits, "+", "-" or ".").
std::set<std::string> urlSchemeList(std::string_view text);

// The program's application loop: binds the main run loop to the calling thread, installs the
// delegate (and keeps it for the whole run), calls its launch with an empty options dictionary on
// the first turn of the loop and runs the loop until RunLoop::main().stop(). Returns 0.
int UIApplicationMain(int argc, char** argv, std::shared_ptr<UIApplicationDelegate> delegate);

}  // namespace platform
