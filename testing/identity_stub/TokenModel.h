#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace identitystub {

// A member of the stand-in service: what the login page checks and what "/profile/me" returns.
struct StubUser {
  std::string username;
  std::string password;
  nlohmann::json profile;  // the member's data, as the profile reply carries it
};

struct TokenPair {
  std::string accessToken;
  std::string refreshToken;
  long expiresIn = 0;  // seconds the access token lives
};

enum class TokenState { Valid, Expired, Invalid };

struct TokenInfo {
  std::string username;
  std::string clientId;
  bool isRefreshToken = false;
  TokenState state = TokenState::Valid;
  double expiresAt = 0;  // seconds since 1970 (platform::WallClock); refresh tokens never expire
};

// The stand-in service's accounts, clients and issued tokens. Thread-safe: the server's worker
// threads and the test thread use it at once.
//
// Two clients are known from the start: the service's own (parent) client "9" and the app's client
// "332". Tokens are random hex texts; an access token expires by the wall clock (which tests can
// set) or when a test marks it; revoking marks a token invalid.
class TokenModel {
 public:
  static constexpr const char* kParentClientId = "9";
  static constexpr const char* kParentClientSecret = "5e9b13d7a0f4c286e1b7d03a9c5f28e4";
  static constexpr const char* kAppClientId = "332";
  static constexpr const char* kAppClientSecret = "e3a85f1b0d7c264e9b5fa13c8e07d29f";
  // The address the service has registered for the SDK's code grants; the scope check, the code
  // request and the authorisation-code grant refuse any other "redirect_uri".
  static constexpr const char* kCodeRedirectURI = "https://app.orvoid.example";
  // What a password grant tells about the member's account.
  static constexpr const char* kUserVersion = "1";
  static constexpr const char* kMigrationURL = "https://member.orvoid.example/member/migrate";

  TokenModel();

  // The fixed members: "somchai" (password "Passw0rd!") and "alice" (password "wonderland").
  std::vector<StubUser> users() const;
  std::optional<StubUser> user(const std::string& username) const;
  std::optional<StubUser> authenticate(const std::string& username,
                                       const std::string& password) const;

  void registerClient(const std::string& clientId, const std::string& secret);
  bool isClient(const std::string& clientId, const std::string& secret) const;

  // Lifetime of the access tokens issued from now on (default 3600 s).
  void setAccessTokenLifetime(long seconds);

  // A token pair of the parent client for the member, as the web sign-in hands it over.
  TokenPair issueParentTokens(const std::string& username);
  TokenPair issueTokens(const std::string& username, const std::string& clientId);
  // A new access token for a valid refresh token of the client; the refresh token stays.
  std::optional<TokenPair> refresh(const std::string& refreshToken, const std::string& clientId);

  // A single-use authorisation code of the client for the member.
  std::string issueCode(const std::string& username, const std::string& clientId);
  // The member of a code issued to the client and not yet used; the code is spent by this call,
  // whatever it answers. None for an unknown, spent or other client's code.
  std::optional<std::string> redeemCode(const std::string& code, const std::string& clientId);

  // The token's record with its state as of now; none for a token never issued.
  std::optional<TokenInfo> lookup(const std::string& token) const;
  void markExpired(const std::string& token);
  void markInvalid(const std::string& token);

 private:
  std::string newToken();

  mutable std::mutex mutex_;
  std::vector<StubUser> users_;
  std::map<std::string, std::string> clients_;  // id -> secret
  std::map<std::string, TokenInfo> tokens_;
  std::map<std::string, std::pair<std::string, std::string>> codes_;  // code -> member, client
  long lifetime_ = 3600;
};

}  // namespace identitystub
