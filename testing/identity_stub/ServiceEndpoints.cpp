// The identity service's own endpoints, as the stub answers them when a test scripts nothing.
// Refusals come with status 200 and an "error" object, as the service does; the codes 1403007
// (expired) and 1403002 (invalid) are the ones clients act upon.

#include "platform/foundation/Clock.h"
#include "testing/identity_stub/IdentityStub.h"

namespace identitystub {

namespace {

constexpr long kExpired = 1403007;
constexpr long kInvalid = 1403002;
constexpr long kBadClient = 1401001;
constexpr long kBadRequest = 1400001;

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
    if (grant == "refresh_token") {
      const auto pair = tokens_.refresh(field(fields, "refresh_token"), clientId);
      if (!pair) return refusal(kInvalid, "Invalid refresh token");
      return tokenReply(*pair);
    }
    return refusal(kBadRequest, "Unsupported grant_type");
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
