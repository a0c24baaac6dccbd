/*
 * Share-sheet activities that reopen an http or https address in another browser by swapping its
 * scheme. browserURLFor picks the first usable item and rewrites it, and
 * canPerformWithActivityItems offers the activity only if the application can open the result.
 * prepareWithActivityItems stores that address; performActivity opens it once, clears it and
 * reports whether the open succeeded.
 */
#include "identity_sdk/browser/OVDTarnOpenInBrowserActivity.h"

#include <cctype>

#include "platform/uikit/UIApplication.h"

namespace {

std::string lowerCase(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::vector<std::shared_ptr<platform::UIActivity>>
OVDTarnOpenInBrowserActivity::browserActivities() {
  // The system browser maps http to http and https to https, so its address stays unchanged.
  return {std::make_shared<OVDTarnOpenInBrowserActivity>(kSystemBrowserType, "Open in Browser",
                                                         "http", "https"),
          std::make_shared<OVDTarnOpenInBrowserActivity>(kAltBrowserType, "Open in AltBrowser",
                                                         "altbrowser", "altbrowser-https"),
          std::make_shared<OVDTarnOpenInBrowserActivity>(
              kSecondBrowserType, "Open in SecondBrowser", "secondbrowser", "secondbrowser-https")};
}

OVDTarnOpenInBrowserActivity::OVDTarnOpenInBrowserActivity(std::string type, std::string title,
                                                           std::string httpScheme,
                                                           std::string httpsScheme)
    : type_(std::move(type)),
      title_(std::move(title)),
      httpScheme_(std::move(httpScheme)),
      httpsScheme_(std::move(httpsScheme)) {}

std::optional<platform::NSURL> OVDTarnOpenInBrowserActivity::browserURLFor(
    const std::vector<platform::UIActivityItem>& items) const {
  for (const auto& item : items) {
    std::optional<platform::NSURL> url;
    if (const auto* given = std::get_if<platform::NSURL>(&item)) {
      url = *given;
    } else {
      url = platform::NSURL::URLWithString(std::get<std::string>(item));
    }
    // Items that do not parse are skipped rather than ending the search.
    if (!url) continue;
    const std::string scheme = lowerCase(url->scheme());
    if (scheme != "http" && scheme != "https") continue;
    const std::string rest = url->absoluteString().substr(url->scheme().size());
    // The first http or https item decides; later items are never looked at.
    return platform::NSURL::URLWithString((scheme == "http" ? httpScheme_ : httpsScheme_) + rest);
  }
  return std::nullopt;
}

bool OVDTarnOpenInBrowserActivity::canPerformWithActivityItems(
    const std::vector<platform::UIActivityItem>& items) const {
  auto url = browserURLFor(items);
  // No usable address, or a scheme the device cannot open, hides the activity.
  return url && platform::UIApplication::sharedApplication().canOpenURL(*url);
}

void OVDTarnOpenInBrowserActivity::prepareWithActivityItems(
    const std::vector<platform::UIActivityItem>& items) {
  prepared_ = browserURLFor(items);
}

void OVDTarnOpenInBrowserActivity::performActivity() {
  const bool opened = prepared_ && platform::UIApplication::sharedApplication().openURL(*prepared_);
  // Cleared, so a second perform without a new prepare opens nothing and reports not completed.
  prepared_.reset();
  activityDidFinish(opened);
}
