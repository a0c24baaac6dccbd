#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "identity_sdk/OrvoIDDebugText.h"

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

// The SDK's entry class. One shared instance serves the process and is never released.
//
// Results: an operation that takes a success and a failure callback calls exactly one of them,
// once. Failures decided before any request is sent are reported on the caller's thread before the
// call returns; everything that follows a request arrives on the main thread.
//
// Threads: the flags, the callbacks and the delegate may be set from any thread; the text
// properties are guarded by one mutex, so configuring the instance from a module's queue while
// request outcomes arrive on the main thread is not a data race (the order of the two is still
// whatever the caller makes it).
class OrvoIDAuthentication {
 public:
  using FinishedBlock = std::function<void()>;
  using FailedBlock = std::function<void(const nlohmann::json& result)>;
  using DictionaryBlock = std::function<void(const nlohmann::json& dictionary)>;
  using TextBlock = std::function<void(const std::optional<std::string>& text)>;

  static constexpr const char* kSDKVersion = "3.2.2";

  // ---- Shared instance and configuration --------------------------------------------------
  static std::shared_ptr<OrvoIDAuthentication> sharedInstance();
  OrvoIDAuthentication();  // `init`: hideCancelButton and isDevMode NO, everything else absent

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
  mutable std::mutex mutex_;
  State state_;
  std::weak_ptr<OrvoIDAuthenticationDelegate> delegate_;
  FinishedBlock loadBlock_;
  FinishedBlock finishedBlock_;
  FailedBlock failedBlock_;
  std::atomic<bool> hideCancelButton_{false};
  std::atomic<bool> isDevMode_{false};
};
