/*
 * Configuration, guarded state and accessors of the SDK's entry class. Every text property lives
 * in one State held behind mutex_: readers take a copy through state(), and writers go through
 * updateState or initWithClientID. Each write re-registers the credentials and tokens as sensitive
 * values keyed by the instance, so the console's redaction follows the latest values. The
 * class-level getters read the shared instance's copy, the language calls go to QVLanguage, and
 * the destructor drops everything the instance held.
 */
#include "identity_sdk/OrvoIDAuthentication.h"

#include <string>

#include "identity_sdk/QVLanguage.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/SensitiveValues.h"

namespace {

// Fixed parent-client credentials, written into the state by every initWithClientID.
constexpr const char* kParentClientID = "9";
constexpr const char* kParentClientSecret = "5e21e308ca19b4d09b498726a9f734d5";

// An absent value and an empty text both give 0, so the console checks treat "" like nil.
std::size_t lengthOf(const std::optional<std::string>& text) {
  return text ? text->size() : 0;
}

// The credentials an instance holds in memory, for our console lines about addresses to leave out
// wherever they stand (the identity-app URL, for one, carries the client secret unencoded).
// Called under the instance's lock, so the values held are always those of the latest change.
void holdSecrets(const OrvoIDAuthentication* sdk, const OrvoIDAuthentication::State& s) {
  // Each value is held under the instance pointer, which is what releaseSensitiveValues(this) in
  // the destructor uses to drop them together.
  platform::holdSensitiveValue(sdk, "clientSecret", s.clientSecret);
  platform::holdSensitiveValue(sdk, "clientSecretParent", s.clientSecretParent);
  platform::holdSensitiveValue(sdk, "accessToken1st", s.accessToken1st);
  platform::holdSensitiveValue(sdk, "refresh1st", s.refresh1st);
  platform::holdSensitiveValue(sdk, "accessToken2st", s.accessToken2st);
  platform::holdSensitiveValue(sdk, "refresh2st", s.refresh2st);
}

}  // namespace

std::shared_ptr<OrvoIDAuthentication> OrvoIDAuthentication::sharedInstance() {
  // Created once, on first use, from whichever thread comes first; never released.
  static const std::shared_ptr<OrvoIDAuthentication> instance =
      std::make_shared<OrvoIDAuthentication>();
  return instance;
}

OrvoIDAuthentication::OrvoIDAuthentication() {
  hideCancelButton_.store(false);
}

OrvoIDAuthentication::~OrvoIDAuthentication() {
  // Without this, the credentials of a destroyed instance would stay held for redaction.
  platform::releaseSensitiveValues(this);
}

void OrvoIDAuthentication::initWithClientID(const std::optional<std::string>& clientID,
                                            const std::optional<std::string>& clientSecret) {
  // A copy is taken under the lock so the console lines below are written without holding mutex_.
  State configured;
  {
    std::lock_guard lock(mutex_);
    state_.clientID = clientID;
    state_.clientSecret = clientSecret;
    state_.clientIDParent = kParentClientID;
    state_.clientSecretParent = kParentClientSecret;
    // Each configuration makes a fresh debug text; a handle from an earlier getLogAllOutput keeps
    // the old one, which gets no more appends.
    state_.logAllOutput = std::make_shared<OrvoIDDebugText>();
    // Registered before the lock is released, so the held values always match what state_ now
    // holds.
    holdSecrets(this, state_);
    configured = state_;
  }
  // The checks refuse nothing; they only say on the console what is missing, first gap only.
  if (lengthOf(configured.clientID) == 0) {
    platform::NSLog("clientID == nil");
  } else if (lengthOf(configured.clientSecret) == 0) {
    platform::NSLog("clientSecret == nil");
  } else if (lengthOf(configured.clientIDParent) == 0) {
    platform::NSLog("clientIDParent == nil");
  } else if (lengthOf(configured.clientSecretParent) == 0) {
    platform::NSLog("clientSecretParent == nil");
  } else {
    // A line of 34 '=' characters, printed above and below the version banner.
    const std::string rule(34, '=');
    platform::NSLog(rule);
    platform::NSLog(std::string("====    OrvoID SDK V") + kSDKVersion);
    platform::NSLog(rule);
  }
}

std::shared_ptr<OrvoIDAuthenticationDelegate> OrvoIDAuthentication::delegate() const {
  std::lock_guard lock(mutex_);
  // delegate_ is weak: lock() gives null once the delegate has gone, so callers must test the
  // result.
  return delegate_.lock();
}

void OrvoIDAuthentication::setDelegate(const std::weak_ptr<OrvoIDAuthenticationDelegate>& d) {
  std::lock_guard lock(mutex_);
  delegate_ = d;
}

OrvoIDAuthentication::FinishedBlock OrvoIDAuthentication::loadBlock() const {
  std::lock_guard lock(mutex_);
  // A copy of the block is returned so the caller invokes it after the lock is released; calling
  // it under the non-recursive mutex_ would deadlock if it set a block.
  return loadBlock_;
}
void OrvoIDAuthentication::setLoadBlock(FinishedBlock block) {
  std::lock_guard lock(mutex_);
  loadBlock_ = std::move(block);
}
OrvoIDAuthentication::FinishedBlock OrvoIDAuthentication::finishedBlock() const {
  std::lock_guard lock(mutex_);
  return finishedBlock_;
}
void OrvoIDAuthentication::setFinishedBlock(FinishedBlock block) {
  std::lock_guard lock(mutex_);
  finishedBlock_ = std::move(block);
}
OrvoIDAuthentication::FailedBlock OrvoIDAuthentication::failedBlock() const {
  std::lock_guard lock(mutex_);
  return failedBlock_;
}
void OrvoIDAuthentication::setFailedBlock(FailedBlock block) {
  std::lock_guard lock(mutex_);
  failedBlock_ = std::move(block);
}

OrvoIDAuthentication::State OrvoIDAuthentication::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void OrvoIDAuthentication::updateState(const std::function<void(State&)>& change) {
  std::lock_guard lock(mutex_);
  // std::mutex is not recursive, so a change that calls a locking member of this instance would
  // block forever.
  change(state_);
  holdSecrets(this, state_);
}

std::shared_ptr<OrvoIDDebugText> OrvoIDAuthentication::debugText() const {
  std::lock_guard lock(mutex_);
  // The fallback is a new object on each call, so nothing appended to it is kept.
  if (state_.logAllOutput) return state_.logAllOutput;
  // Before any configuration there is no debug text; appends then go nowhere.
  return std::make_shared<OrvoIDDebugText>();
}

std::optional<std::string> OrvoIDAuthentication::getClientIDParent() {
  // Reads the shared instance only; instances made with std::make_shared are not consulted.
  return sharedInstance()->state().clientIDParent;
}
std::optional<std::string> OrvoIDAuthentication::getClientSecretParent() {
  return sharedInstance()->state().clientSecretParent;
}
std::shared_ptr<OrvoIDDebugText> OrvoIDAuthentication::getLogAllOutput() {
  return sharedInstance()->state().logAllOutput;
}
std::optional<std::string> OrvoIDAuthentication::getUserVersion() {
  return sharedInstance()->state().userVersion;
}
std::optional<std::string> OrvoIDAuthentication::getMigrationURL() {
  return sharedInstance()->state().migrationURL;
}
std::optional<std::string> OrvoIDAuthentication::getAppID() {
  return sharedInstance()->state().clientID;
}
std::optional<std::string> OrvoIDAuthentication::getSecretKey() {
  return sharedInstance()->state().clientSecret;
}
std::optional<std::string> OrvoIDAuthentication::getCurrentLanguage() {
  // The language lives in QVLanguage's shared instance, not in State, so it is not guarded by
  // mutex_.
  return QVLanguage::sharedInstance().currentLanguage();
}
void OrvoIDAuthentication::setLanguage(const std::optional<std::string>& language) {
  QVLanguage::sharedInstance().setCurrentLanguage(language);
}
