// The identity service's own endpoints, as the stub answers them when a test scripts nothing.
// Refusals come with status 200 and an "error" object, as the service does; the codes 1403007
// (expired) and 1403002 (invalid) are the ones clients act upon.
//
// The password and authorisation-code road: the password grant gives the parent client's tokens
// for a member's name and password; the scope check, under the app's client, takes such a parent
// access token and answers with a single-use code when the member's password comes with it, and
// without one otherwise (the code must then be asked for at "/rest/oauth2app/auth"); the
// authorisation-code grant turns the code into the app's tokens. Each of them insists on the
// registered redirect address.

#include <variant>

#include "platform/foundation/Clock.h"
#include "testing/identity_stub/IdentityStub.h"

namespace identitystub {

namespace {

constexpr long kExpired = 1403007;
constexpr long kInvalid = 1403002;
constexpr long kBadClient = 1401001;
constexpr long kBadRequest = 1400001;
constexpr long kBadCredentials = 1401002;
constexpr long kBadCode = 1403010;

StubReply refusal(long code, const std::string& message) {
  return StubReply::json({{"error", {{"code", code}, {"message", message}}}});
}

StubReply tokenReply(const TokenPair& pair) {
  return StubReply::json({{"code", 200},
                          {"access_token", pair.accessToken},
                          {"refresh_token", pair.refreshToken},
                          {"token_type", "Bearer"},
                          {"expires_in", pair.expiresIn}});
}

// The refusal for a token that is not a valid access token, or none when it is valid.
std::optional<StubReply> refuseAccessToken(const std::optional<TokenInfo>& info) {
  if (!info || info->isRefreshToken || info->state == TokenState::Invalid) {
    return refusal(kInvalid, "Invalid access token");
  }
  if (info->state == TokenState::Expired) return refusal(kExpired, "Access token expired");
  return std::nullopt;
}

std::string field(const std::map<std::string, std::string>& fields, const std::string& name) {
  auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

// The checks that the scope check and the code request share: the app's client, a response type
// of "code", the registered redirect address and a valid parent access token. The member's name
// when they pass.
std::variant<std::string, StubReply> checkCodeRequest(TokenModel& tokens,
                                                      const std::map<std::string, std::string>& f) {
  const std::string clientId = field(f, "client_id");
  if (clientId == TokenModel::kParentClientId ||
      !tokens.isClient(clientId, field(f, "client_secret"))) {
    return refusal(kBadClient, "Invalid client");
  }
  if (field(f, "response_type") != "code") return refusal(kBadRequest, "Unsupported response_type");
  if (field(f, "redirect_uri") != TokenModel::kCodeRedirectURI) {
    return refusal(kBadRequest, "Invalid redirect_uri");
  }
  const auto parent = tokens.lookup(field(f, "access_token"));
  if (auto refused = refuseAccessToken(parent)) return *refused;
  if (parent->clientId != TokenModel::kParentClientId) {
    return refusal(kInvalid, "Invalid access token");
  }
  return parent->username;
}

}  // namespace

void IdentityStub::installServiceEndpoints() {
  setDefaultHandler("POST", "/rest/oauth2app/token", [this](const RecordedRequest& request) {
    const auto fields = request.form();
    const std::string clientId = field(fields, "client_id");
    if (!tokens_.isClient(clientId, field(fields, "client_secret"))) {
      return refusal(kBadClient, "Invalid client");
    }
    const std::string grant = field(fields, "grant_type");
    if (grant == "client_credentials") {
      // The app's client trades a signed-in member's parent token for tokens of its own.
      if (clientId == TokenModel::kParentClientId) return refusal(kBadClient, "Invalid client");
      const auto parent = tokens_.lookup(field(fields, "access_token"));
      if (auto refused = refuseAccessToken(parent)) return *refused;
      if (parent->clientId != TokenModel::kParentClientId) {
        return refusal(kInvalid, "Invalid access token");
      }
      return tokenReply(tokens_.issueTokens(parent->username, clientId));
    }
    if (grant == "password") {
      // Only the service's own client signs members in by password.
      if (clientId != TokenModel::kParentClientId) return refusal(kBadClient, "Invalid client");
      const auto member =
          tokens_.authenticate(field(fields, "username"), field(fields, "password"));
      if (!member) return refusal(kBadCredentials, "Invalid username or password");
      StubReply reply = tokenReply(tokens_.issueParentTokens(member->username));
      auto body = nlohmann::json::parse(reply.body);
      body["user_ver"] = TokenModel::kUserVersion;
      body["migration_url"] = TokenModel::kMigrationURL;
      return StubReply::json(body);
    }
    if (grant == "authorization_code") {
      if (clientId == TokenModel::kParentClientId) return refusal(kBadClient, "Invalid client");
      if (field(fields, "redirect_uri") != TokenModel::kCodeRedirectURI) {
        return refusal(kBadRequest, "Invalid redirect_uri");
      }
      const auto member = tokens_.redeemCode(field(fields, "code"), clientId);
      if (!member) return refusal(kBadCode, "Invalid authorization code");
      return tokenReply(tokens_.issueTokens(*member, clientId));
    }
    if (grant == "refresh_token") {
      const auto pair = tokens_.refresh(field(fields, "refresh_token"), clientId);
      if (!pair) return refusal(kInvalid, "Invalid refresh token");
      return tokenReply(*pair);
    }
    return refusal(kBadRequest, "Unsupported grant_type");
  });

  setDefaultHandler("POST", "/rest/oauth2app/checkscope", [this](const RecordedRequest& request) {
    const auto fields = request.form();
    auto checked = checkCodeRequest(tokens_, fields);
    if (auto* refused = std::get_if<StubReply>(&checked)) return *refused;
    const std::string username = std::get<std::string>(checked);
    nlohmann::json reply = {{"scope", "email"}};
    if (auto password = fields.find("password"); password != fields.end()) {
      if (!tokens_.authenticate(username, password->second)) {
        return refusal(kBadCredentials, "Invalid password");
      }
      reply["code"] = tokens_.issueCode(username, field(fields, "client_id"));
    }
    return StubReply::json(reply);
  });

  setDefaultHandler("POST", "/rest/oauth2app/auth", [this](const RecordedRequest& request) {
    const auto fields = request.form();
    auto checked = checkCodeRequest(tokens_, fields);
    if (auto* refused = std::get_if<StubReply>(&checked)) return *refused;
    return StubReply::json(
        {{"code", tokens_.issueCode(std::get<std::string>(checked), field(fields, "client_id"))}});
  });

  setDefaultHandler("GET", "/rest/oauth2app/tokeninfo", [this](const RecordedRequest& request) {
    const std::string token = request.queryValue("access_token").value_or("");
    const auto info = tokens_.lookup(token);
    if (auto refused = refuseAccessToken(info)) return *refused;
    const auto left = static_cast<long>(info->expiresAt - platform::WallClock::now());
    return StubReply::json({{"code", 200},
                            {"access_token", token},
                            {"client_id", info->clientId},
                            {"username", info->username},
                            {"expires_in", left}});
  });

  setDefaultHandler("POST", "/rest/oauth2app/revoke", [this](const RecordedRequest& request) {
    const auto fields = request.form();
    tokens_.markInvalid(field(fields, "access_token"));
    tokens_.markInvalid(field(fields, "refresh_token"));
    return StubReply::json({{"code", 200}, {"message", "Token revoked"}});
  });

  setDefaultHandler("GET", "/profile/me", [this](const RecordedRequest& request) {
    const auto info = tokens_.lookup(request.queryValue("access_token").value_or(""));
    if (auto refused = refuseAccessToken(info)) return *refused;
    const auto member = tokens_.user(info->username);
    if (!member) return refusal(kInvalid, "Invalid access token");
    return StubReply::json({{"code", 200}, {"message", "success"}, {"data", member->profile}});
  });
}

}  // namespace identitystub
