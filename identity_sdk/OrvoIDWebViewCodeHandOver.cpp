// The web sign-in controller's code hand-over: an authorisation code for the app's tokens, then
// the profile.
#include "identity_sdk/OrvoIDService.h"
#include "identity_sdk/OrvoIDWebViewController.h"
#include "platform/hud/ProgressOverlay.h"

namespace {

using nlohmann::json;

void showOverlay() {
  if (!platform::ProgressOverlay::isVisible()) platform::ProgressOverlay::show();
}

std::string internetText() {
  return OrvoIDService::localized("somtheing_went_wrong_internet");
}

}  // namespace

void OrvoIDWebViewController::exchangeCode(const std::optional<std::string>& code) {
  showOverlay();
  auto self = strongSelf();
  OrvoIDAuthentication::sharedInstance()->newExchangeCodeConsent(
      code, [self](bool received, const json&) {
        if (received) {
          self->getUserProfile();
          return;
        }
        platform::ProgressOverlay::dismiss();
        self->dismissViewControllerAnimated(true, nullptr);
        if (auto receiver = self->delegate()) receiver->loginPageError(internetText());
      });
}

void OrvoIDWebViewController::getUserProfile() {
  showOverlay();
  auto self = strongSelf();
  OrvoIDAuthentication::sharedInstance()->getProfileSucess(
      [self](const json& profile) {
        platform::ProgressOverlay::dismiss();
        self->dismissViewControllerAnimated(true, nullptr);
        if (auto receiver = self->delegate()) receiver->loginSuccess(profile);
      },
      [self](const json&) {
        // The failure's own description is not passed on: the delegate gets the fixed text.
        platform::ProgressOverlay::dismiss();
        self->dismissViewControllerAnimated(true, nullptr);
        if (auto receiver = self->delegate()) receiver->loginPageError(internetText());
      });
}
