#include "testing/identity_stub/TokenModel.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "platform/foundation/Clock.h"

namespace identitystub {

// The two members are added only here; registerClient can add clients later, but nothing adds
// members.
TokenModel::TokenModel() {
  users_.push_back({"somchai",
                    "Passw0rd!",
                    {{"uid", "100001"},
                     {"username", "somchai"},
                     {"firstname", "Somchai"},
                     {"lastname", "Jaidee"},
                     {"email", "somchai@example.com"},
                     {"mobile", "0812345678"}}});
  users_.push_back({"alice",
                    "wonderland",
                    {{"uid", "100002"},
                     {"username", "alice"},
                     {"firstname", "Alice"},
                     {"lastname", "Liddell"},
                     {"email", "alice@example.org"},
                     {"mobile", "0898765432"}}});
  clients_[kParentClientId] = kParentClientSecret;
  clients_[kAppClientId] = kAppClientSecret;
}

std::vector<StubUser> TokenModel::users() const {
  std::lock_guard lock(mutex_);
  return users_;
}

std::optional<StubUser> TokenModel::user(const std::string& username) const {
  std::lock_guard lock(mutex_);
  for (const auto& member : users_) {
    if (member.username == username) return member;
  }
  return std::nullopt;
}

// Goes through user(), which takes the lock, so none is held here. An unknown name and a wrong
// password both give none.
std::optional<StubUser> TokenModel::authenticate(const std::string& username,
                                                 const std::string& password) const {
  auto member = user(username);
  if (!member || member->password != password) return std::nullopt;
  return member;
}

void TokenModel::registerClient(const std::string& clientId, const std::string& secret) {
  std::lock_guard lock(mutex_);
  clients_[clientId] = secret;
}

bool TokenModel::isClient(const std::string& clientId, const std::string& secret) const {
  std::lock_guard lock(mutex_);
  auto found = clients_.find(clientId);
  // An unknown id and a wrong secret both answer false.
  return found != clients_.end() && found->second == secret;
}

void TokenModel::setAccessTokenLifetime(long seconds) {
  std::lock_guard lock(mutex_);
  // Only tokens issued after this call get the new lifetime; expiry times already stored stay as
  // they are.
  lifetime_ = seconds;
}

// Every caller holds mutex_ when calling this. 20 random bytes become 40 lowercase hex digits; hex
// holds two digits plus the terminator.
std::string TokenModel::newToken() {
  unsigned char bytes[20];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  std::string text;
  char hex[3];
  for (unsigned char byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += hex;
  }
  return text;
}

TokenPair TokenModel::issueParentTokens(const std::string& username) {
  return issueTokens(username, kParentClientId);
}

TokenPair TokenModel::issueTokens(const std::string& username, const std::string& clientId) {
  // The time is read before taking the lock. expiresAt is now plus the lifetime: for example, now
  // 1000 and lifetime 3600 give 4600.
  const double now = platform::WallClock::now();
  std::lock_guard lock(mutex_);
  TokenPair pair{newToken(), newToken(), lifetime_};
  tokens_[pair.accessToken] = {username, clientId, false, TokenState::Valid,
                               now + static_cast<double>(lifetime_)};
  // Refresh tokens store expiresAt 0 because lookup never expires them.
  tokens_[pair.refreshToken] = {username, clientId, true, TokenState::Valid, 0};
  return pair;
}

std::optional<TokenPair> TokenModel::refresh(const std::string& refreshToken,
                                             const std::string& clientId) {
  const double now = platform::WallClock::now();
  std::lock_guard lock(mutex_);
  auto found = tokens_.find(refreshToken);
  // An access token, a token marked expired or invalid, or a refresh token issued to another
  // client cannot be used to refresh.
  if (found == tokens_.end() || !found->second.isRefreshToken ||
      found->second.state != TokenState::Valid || found->second.clientId != clientId) {
    return std::nullopt;
  }
  // The same refresh token is handed back. Only a new access token is stored, for the refresh
  // token's member.
  TokenPair pair{newToken(), refreshToken, lifetime_};
  tokens_[pair.accessToken] = {found->second.username, clientId, false, TokenState::Valid,
                               now + static_cast<double>(lifetime_)};
  return pair;
}

std::string TokenModel::issueCode(const std::string& username, const std::string& clientId) {
  std::lock_guard lock(mutex_);
  // Codes are the first 16 hex digits of a fresh token, which is 8 random bytes.
  std::string code = newToken().substr(0, 16);
  codes_[code] = {username, clientId};
  return code;
}

std::optional<std::string> TokenModel::redeemCode(const std::string& code,
                                                  const std::string& clientId) {
  std::lock_guard lock(mutex_);
  auto found = codes_.find(code);
  if (found == codes_.end()) return std::nullopt;
  auto [username, issuedTo] = found->second;
  // The code is erased before the client check, so presenting it under the wrong client still
  // spends it.
  codes_.erase(found);
  if (issuedTo != clientId) return std::nullopt;
  return username;
}

std::optional<TokenInfo> TokenModel::lookup(const std::string& token) const {
  const double now = platform::WallClock::now();
  std::lock_guard lock(mutex_);
  auto found = tokens_.find(token);
  if (found == tokens_.end()) return std::nullopt;
  TokenInfo info = found->second;
  // Only a Valid access token past its expiresAt is reported Expired, and only in the returned
  // copy; stored Expired or Invalid states pass through unchanged.
  if (info.state == TokenState::Valid && !info.isRefreshToken && now >= info.expiresAt) {
    info.state = TokenState::Expired;
  }
  return info;
}

void TokenModel::markExpired(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto found = tokens_.find(token);
  // An Invalid token is not turned into an Expired one, whereas markInvalid overrides any state.
  if (found != tokens_.end() && found->second.state == TokenState::Valid) {
    found->second.state = TokenState::Expired;
  }
}

void TokenModel::markInvalid(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto found = tokens_.find(token);
  if (found != tokens_.end()) found->second.state = TokenState::Invalid;
}

}  // namespace identitystub
