// Addresses of the identity service's member pages that hosts may open themselves. The texts are
// returned unescaped: the caller decides how to turn them into a URL.
#include <string>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDService.h"
#include "platform/uikit/UIDevice.h"

namespace {

std::string orNull(const std::optional<std::string>& text) {
  return text.value_or("(null)");
}

// The device's model name; the simulator's long name is sent as the plain phone word the pages
// expect.
std::string modelWord() {
  std::string model = platform::UIDevice::currentDevice().model();
  return model == "iPhone Simulator" ? "iphone" : model;
}

// Recovery and registration share one query; only the path differs.
std::string appPageURL(bool devMode, const char* path, const std::optional<std::string>& appID,
                       const std::optional<std::string>& secretKey,
                       const std::optional<std::string>& language) {
  return OrvoIDService::baseURL(OrvoIDService::Role::MemberWeb, devMode) + path +
         "?client_id=9&device=" + modelWord() + "&app_id=" + orNull(appID) +
         "&secretkey=" + orNull(secretKey) + "&lang=" + orNull(language);
}

}  // namespace

std::string OrvoIDAuthentication::getURLForgetPassword(
    const std::optional<std::string>& appID, const std::optional<std::string>& secretKey,
    const std::optional<std::string>& currentLang) const {
  return appPageURL(isDevMode(), "/member/recovery", appID, secretKey, currentLang);
}

std::string OrvoIDAuthentication::getURLRegister(
    const std::optional<std::string>& appID, const std::optional<std::string>& secretKey,
    const std::optional<std::string>& currentLang) const {
  return appPageURL(isDevMode(), "/member/register", appID, secretKey, currentLang);
}

// The policy and help pages exist only in production.
std::string OrvoIDAuthentication::getURLPolicyByLanguage(
    const std::optional<std::string>& language) const {
  return OrvoIDService::baseURL(OrvoIDService::Role::MemberWeb, false) +
         "/privacy/policy?lang=" + orNull(language);
}

std::string OrvoIDAuthentication::getURLHelpByLanguage(
    const std::optional<std::string>& language) const {
  return OrvoIDService::baseURL(OrvoIDService::Role::MemberWeb, false) +
         "/about?client_id=29&lang=" + orNull(language) + "#showcase6";
}
