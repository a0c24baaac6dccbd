// The app delegate's deep-link intake: opened URLs and universal links go to the deep-link service,
// and what it finds is announced in the process as kDeepLinkReceivedNotification.

#include <any>

#include "app/AppDelegate.h"
#include "app/FirebaseDynamicLink/FirebaseDynamicLink.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURL.h"
#include "platform/services/DynamicLinks.h"

using namespace platform;

namespace {

void postDeepLink(const std::optional<DynamicLink>& link) {
  NSNotificationCenter::defaultCenter().postNotificationName(
      kDeepLinkReceivedNotification, link ? std::any(link->url()) : std::any());
}

}  // namespace

bool AppDelegate::openURL(UIApplication& application, const std::string& url,
                          const nlohmann::json&) {
  return openURL(application, url, std::nullopt, nlohmann::json::object());
}

bool AppDelegate::openURL(UIApplication&, const std::string& url, const std::optional<std::string>&,
                          const nlohmann::json&) {
  auto parsed = NSURL::URLWithString(url);
  auto link = parsed ? DynamicLinks::dynamicLinks().linkFromCustomSchemeURL(*parsed) : std::nullopt;
  if (!link) return false;
  postDeepLink(link);
  return true;
}

bool AppDelegate::continueUserActivity(UIApplication&, const NSUserActivity& userActivity,
                                       std::function<void()>) {
  auto url =
      userActivity.webpageURL ? NSURL::URLWithString(*userActivity.webpageURL) : std::nullopt;
  // Posted whatever the outcome: a link that did not resolve still tells the script that one came.
  return DynamicLinks::dynamicLinks().handleUniversalLink(
      url,
      [](std::optional<DynamicLink> link, std::optional<DynamicLinkError>) { postDeepLink(link); });
}
