#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "identity_sdk/OrvoIDDebugText.h"
#include "platform/uikit/UIAlertView.h"

// Receivers of sign-in outcomes. `loginSuccess` gets the profile dictionary as the identity service
// sent it; `loginPageError` a message text; `cancelLoginOrvoIDView` comes from the Cancel button.
// All three arrive on the main thread.
class OrvoIDAuthenticationDelegate {
 public:
  virtual ~OrvoIDAuthenticationDelegate() = default;
  virtual void loginSuccess(const nlohmann::json& profile) = 0;
  virtual void loginPageError(const std::string& message) = 0;
  virtual void cancelLoginOrvoIDView() = 0;
};

// The same three messages, as the web sign-in controller sends them.
class OrvoLoginWebViewDelegate {
 public:
  virtual ~OrvoLoginWebViewDelegate() = default;
  virtual void loginSuccess(const nlohmann::json& profile) = 0;
  virtual void loginPageError(const std::string& message) = 0;
  virtual void cancelLoginOrvoIDView() = 0;
};

class OrvoIDWebViewController;

namespace platform {
class NSURL;
class UIViewController;
}  // namespace platform

// The SDK's entry class. One shared instance serves the process and is never released.
//
// Lifetime: an instance lives in a std::shared_ptr (sharedInstance(), or std::make_shared for
// another one). A request in flight holds its instance until its reply has been handled, as a
// reply handler needs the instance's state and debug text: a caller that lets go of an instance
// while a request is under way still gets exactly one of the operation's callbacks, with the
// outcome the reply gives, and there is never a reply for an instance that has gone. An instance
// that no std::shared_ptr owns cannot send: an operation that would send throws std::bad_weak_ptr
// before anything goes out.
//
// Results: an operation that takes a success and a failure callback calls exactly one of them,
// once. Failures decided before any request is sent are reported on the caller's thread before the
// call returns; everything that follows a request arrives on the main thread.
//
// Threads: the flags, the callbacks and the delegate may be set from any thread; the text
// properties are guarded by one mutex, so configuring the instance from a module's queue while
// request outcomes arrive on the main thread is not a data race (the order of the two is still
// whatever the caller makes it).
//
// Console: the client secrets and the tokens an instance holds in memory (and those the token
// store holds) are held as sensitive values (platform/foundation/SensitiveValues.h), so our console
// lines about addresses leave them out wherever they stand.
//
// It answers the install question of gotoOrvoIDApp as that alert's delegate.
class OrvoIDAuthentication : public platform::UIAlertViewDelegate,
                             public std::enable_shared_from_this<OrvoIDAuthentication> {
 public:
  using FinishedBlock = std::function<void()>;
  using FailedBlock = std::function<void(const nlohmann::json& result)>;
  using DictionaryBlock = std::function<void(const nlohmann::json& dictionary)>;
  using TextBlock = std::function<void(const std::optional<std::string>& text)>;

  static constexpr const char* kSDKVersion = "3.2.2";

  // ---- Shared instance and configuration --------------------------------------------------
  static std::shared_ptr<OrvoIDAuthentication> sharedInstance();
  OrvoIDAuthentication();  // `init`: hideCancelButton and isDevMode NO, everything else absent
  ~OrvoIDAuthentication() override;

  // Configures this instance (not an initialiser, whatever its name says): both clients'
  // credentials and a new, empty debug text; reports missing values on the console.
  void initWithClientID(const std::optional<std::string>& clientID,
                        const std::optional<std::string>& clientSecret);

  // The delegate is not retained.
  std::shared_ptr<OrvoIDAuthenticationDelegate> delegate() const;
  void setDelegate(const std::weak_ptr<OrvoIDAuthenticationDelegate>& delegate);
  FinishedBlock loadBlock() const;
  void setLoadBlock(FinishedBlock block);
  FinishedBlock finishedBlock() const;
  void setFinishedBlock(FinishedBlock block);
  FailedBlock failedBlock() const;
  void setFailedBlock(FailedBlock block);
  bool hideCancelButton() const { return hideCancelButton_.load(); }
  void setHideCancelButton(bool hide) { hideCancelButton_.store(hide); }
  bool isDevMode() const { return isDevMode_.load(); }
  void setIsDevMode(bool dev) { isDevMode_.store(dev); }

  // ---- Class-level getters and the language setter ----------------------------------------
  static std::optional<std::string> getClientIDParent();
  static std::optional<std::string> getClientSecretParent();
  // The live debug text itself: later appends show in it until a new configuration replaces it.
  static std::shared_ptr<OrvoIDDebugText> getLogAllOutput();
  static std::optional<std::string> getUserVersion();
  static std::optional<std::string> getMigrationURL();
  static std::optional<std::string> getAppID();
  static std::optional<std::string> getSecretKey();
  static std::optional<std::string> getCurrentLanguage();
  // Sets the current language exactly as given, for this process only.
  static void setLanguage(const std::optional<std::string>& language);

  // ---- Request conventions ---------------------------------------------------------------
  // The device description sent as the form field "extras".
  std::string getExtras() const;

  // ---- Token store (class operations but removeALLToken) ----------------------------------
  static void storePass(const std::optional<std::string>& value, const std::string& key);
  // The same for a value taken from a service reply: a text is stored, a number is stored as its
  // JSON text, anything else (null, absent, object, array, boolean) stores nothing.
  static void storePass(const nlohmann::json* value, const std::string& key);
  static std::string getPassForKey(const std::string& key);
  static void deletePassforKey(const std::string& key);
  static std::string getAccessToken();
  static std::string getRefreshToken();
  static std::string getUserName();
  static bool checkHasLogin();
  void removeALLToken();

  // ---- Token exchange and profile ----------------------------------------------------------
  void getClientCredentialsPofile(const std::optional<std::string>& accessToken,
                                  const std::optional<std::string>& refreshToken,
                                  DictionaryBlock completed, FailedBlock failed);
  void getProfileSucess(DictionaryBlock success, FailedBlock failed);
  void setParentTokenByAccessToken(const std::optional<std::string>& accessToken,
                                   const std::optional<std::string>& refreshToken);

  // ---- Session check and refresh ------------------------------------------------------------
  void checkParentToken(DictionaryBlock valid, DictionaryBlock expired, DictionaryBlock invalid,
                        DictionaryBlock failed);
  void refreshAccessToken(DictionaryBlock completion);
  void refreshAccessToken();
  void refreshAccessToken(const std::optional<std::string>& refreshToken,
                          const std::optional<std::string>& appID,
                          const std::optional<std::string>& secret, TextBlock completed,
                          FailedBlock failed);

  // ---- Sign-out and revoke ------------------------------------------------------------------
  void getAccessToken(TextBlock success, FailedBlock failed);
  void requestRefresh1st();
  void requestRefresh2st();
  bool logout();
  void logoutSuccess(FinishedBlock success, FailedBlock failed);
  void revokeToken();

  // ---- Password and authorisation-code sign-in ----------------------------------------------
  // Each returns once its first request is sent and reports later, on the main thread, through
  // the held blocks (the completion for newExchangeCodeConsent); see OrvoIDPasswordSignIn.cpp
  // for the chain and for which block a run reports to.
  using CodeCompletion = std::function<void(bool received, const nlohmann::json& dictionary)>;
  void loginAllUser(const std::optional<std::string>& username,
                    const std::optional<std::string>& password, FinishedBlock loading,
                    FinishedBlock success, FailedBlock failure);
  void registerNewUser(const nlohmann::json& tokens, FinishedBlock success, FailedBlock fail);
  void checkScope();
  void requestCode();
  void exchangeCodeConsent(const std::optional<std::string>& code);
  void newExchangeCodeConsent(const std::optional<std::string>& code, CodeCompletion completion);

  // ---- Member page addresses ----------------------------------------------------------------
  std::string getURLForgetPassword(const std::optional<std::string>& appID,
                                   const std::optional<std::string>& secretKey,
                                   const std::optional<std::string>& currentLang) const;
  std::string getURLRegister(const std::optional<std::string>& appID,
                             const std::optional<std::string>& secretKey,
                             const std::optional<std::string>& currentLang) const;
  std::string getURLPolicyByLanguage(const std::optional<std::string>& language) const;
  std::string getURLHelpByLanguage(const std::optional<std::string>& language) const;

  // ---- Login entry points and the identity-app hand-over ----------------------------------
  // Sign-in run by the SDK for a host that does not present the web sign-in screen itself.
  // Outcomes reach the delegate (loginSuccess or loginPageError) on the main thread; a presented
  // web sign-in screen gets the same delegate object and reports to it directly, Cancel included
  // (when the delegate does not also take the screen's messages, the SDK forwards them to it).
  // Main thread, every one but parseQueryString.

  // The key text of the tokens in the identity app's answer.
  static constexpr const char* kOrvoIDAppSwitchKey = "k7m2qv5nx8d3bw6za1fh4jc0";
  // The identity app's page in the OS's app store. The store opens it like any https address;
  // the address is a reserved example one until the identity app has its own.
  static constexpr const char* kOrvoIDAppStoreURL = "https://apps.store.example/app/orvoid";
  // Marks the alert that offers to install the identity app.
  static constexpr std::int64_t kInstallQuestionTag = 100;

  // Re-uses the stored session when the session check finds it usable (profile, then
  // loginSuccess), under the progress overlay; otherwise, or with nothing stored, starts a new
  // login with executeLoginWithFlowType.
  void loginWithFlowType(const std::optional<std::string>& flowType);
  // Opens the identity app's sign-in URL when the identity app is installed (its answer comes
  // back through handleOpenURL), else presents the web sign-in screen on its login page.
  void executeLoginWithFlowType(const std::optional<std::string>& flowType);
  // Presents the web sign-in screen on its sign-up page; never the identity app.
  void registerWithFlowType(const std::optional<std::string>& flowType);
  // The controller on top of `controller`: into a tab bar's selected tab, then (with
  // includeModal) into what it presents, then into a navigation stack's top. Null in, null out.
  std::shared_ptr<platform::UIViewController> topmostViewControllerFrom(
      const std::shared_ptr<platform::UIViewController>& controller, bool includeModal);
  // Takes the identity app's answer: true when it came from an accepted source with both tokens
  // and the exchange has started (its outcome reaches the delegate later); false otherwise, with
  // a console line saying why. Only the URL's query is read.
  bool handleOpenURL(const platform::NSURL& url,
                     const std::optional<std::string>& sourceApplication);
  // The query split into keys and percent-decoded values ("+" stays "+"; a later key replaces an
  // earlier one). Never fails: an empty part is skipped, a part without "=" gives its key the
  // empty value, text after a second "=" is dropped, and a part whose key or value is not valid
  // percent-encoded UTF-8 is skipped. Any thread.
  static std::map<std::string, std::string> parseQueryString(
      const std::optional<std::string>& query);
  // Opens the identity app (its referral URL), or asks whether to install it.
  static void gotoOrvoIDApp();
  // The install question's "yes" (tag kInstallQuestionTag, button 1) opens the store page; every
  // other alert or button does nothing.
  void alertView(platform::UIAlertView& alertView, std::int64_t buttonIndex) override;
  // The web sign-in screen the entry points made last (kept until the next one replaces it).
  std::shared_ptr<OrvoIDWebViewController> loginVC() const;

  // ---- Internal state (read and written by the SDK's own operations) ------------------------
  struct State {
    std::optional<std::string> accessToken1st;
    std::optional<std::string> refresh1st;
    std::optional<std::string> accessToken2st;
    std::optional<std::string> refresh2st;
    std::optional<std::string> password_;
    std::optional<std::string> userVersion;
    std::optional<std::string> migrationURL;
    std::optional<std::string> clientID;
    std::optional<std::string> clientSecret;
    std::optional<std::string> clientIDParent;
    std::optional<std::string> clientSecretParent;
    std::shared_ptr<OrvoIDDebugText> logAllOutput;
    std::shared_ptr<OrvoIDWebViewController> loginVC;
  };
  // A copy of the internal state, taken under the lock.
  State state() const;
  // Changes the internal state under the lock. The function must not call back into the SDK.
  void updateState(const std::function<void(State&)>& change);
  // The debug text of this instance (never null after configuration; an empty one before).
  std::shared_ptr<OrvoIDDebugText> debugText() const;

 private:
  // The web sign-in screen from the SDK's storyboard, configured and presented (URL type 0 login,
  // 1 sign-up).
  void presentWebSignIn(const std::optional<std::string>& flowType, unsigned long urlType);
  // The controller to present from: in the front-most normal-level window on the main screen that
  // is visible, from its root through navigation stacks and tabs to what is on top. Null, with
  // "Cannot get root view controller" on the console, when there is none.
  std::shared_ptr<platform::UIViewController> findPresenter();

  mutable std::mutex mutex_;
  State state_;
  std::weak_ptr<OrvoIDAuthenticationDelegate> delegate_;
  FinishedBlock loadBlock_;
  FinishedBlock finishedBlock_;
  FailedBlock failedBlock_;
  std::atomic<bool> hideCancelButton_{false};
  std::atomic<bool> isDevMode_{false};
};
