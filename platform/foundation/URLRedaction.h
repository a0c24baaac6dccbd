#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// What stands in the console for a credential taken out of an address.
inline constexpr const char* kRedacted = "<redacted>";

// The address as it may be shown on the console. Every sensitive value held now (see
// SensitiveValues.h) becomes "<redacted>" wherever it stands, written as it is or percent-encoded
// (a blank also as "+"); then the value of every query or fragment parameter that names a
// credential (a name holding "token", "secret" or "password", in any case, or the name "code")
// becomes "<redacted>" too. Everything else stays exactly as written, so the host, the path and
// the other parameters still say which request failed.
//   "https://h/profile/me?access_token=abc&format=json"
//     -> "https://h/profile/me?access_token=<redacted>&format=json"
//   with "s3cret&PART#FRAG" held:
//   "app://?id=1&secret_id=s3cret&PART#FRAG&scheme=x" ->
//   "app://?id=1&secret_id=<redacted>&scheme=x"
std::string redactedURL(std::string_view url);

// A transport error's user information with its failing-address texts
// ("NSErrorFailingURLStringKey", "NSErrorFailingURLKey") passed through redactedURL(); other
// entries unchanged.
nlohmann::json redactedErrorUserInfo(const nlohmann::json& userInfo);

}  // namespace platform
