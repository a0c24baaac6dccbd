/*
 * Turns opened URLs and universal links into deep links, both keyed on the value
 * CloudPlatform::deepLinkURLScheme() returns on each call. A custom-scheme URL resolves at once to
 * its "link" parameter or to itself. A universal link is classified at once, and its result is
 * posted to the main run loop. The helpers compare schemes and hosts without regard to ASCII case
 * and pick out the first "link" query item.
 */
#include "platform/services/DynamicLinks.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/RunLoop.h"
#include "platform/services/CloudPlatform.h"

namespace platform {
namespace {

// The two-range std::equal returns false when the lengths differ, so "http" never matches "https";
// each char goes through unsigned char so that tolower never sees a negative value.
bool sameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool isWebURL(const NSURL& url) {
  return sameText(url.scheme(), "http") || sameText(url.scheme(), "https");
}

// The first "link" parameter, when it holds an absolute http(s) URL.
std::optional<NSURL> linkParameter(const NSURL& url) {
  for (const auto& item : url.queryItems()) {
    if (item.name != "link") continue;
    if (!item.value) return std::nullopt;
    auto target = NSURL::URLWithString(*item.value);
    if (target && isWebURL(*target)) return target;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

DynamicLinks& DynamicLinks::dynamicLinks() {
  static DynamicLinks links;
  return links;
}

std::optional<DynamicLink> DynamicLinks::linkFromCustomSchemeURL(const NSURL& url) const {
  auto scheme = CloudPlatform::deepLinkURLScheme();
  // A missing or empty scheme rejects every URL; otherwise any URL of the scheme gives a link,
  // falling back to the URL itself when the parameter is absent or not http(s).
  if (!scheme || scheme->empty() || !sameText(url.scheme(), *scheme)) return std::nullopt;
  return DynamicLink(linkParameter(url).value_or(url));
}

bool DynamicLinks::handleUniversalLink(const std::optional<NSURL>& url,
                                       UniversalLinkCompletion completion) const {
  std::optional<DynamicLink> link;
  std::optional<DynamicLinkError> error;
  // The checks run in order, so a missing configuration reports NotConfigured even for a URL that
  // would otherwise qualify.
  auto domain = CloudPlatform::deepLinkURLScheme();
  bool taken = false;
  if (!domain || domain->empty()) {
    error = DynamicLinkError{DynamicLinkError::Code::NotConfigured,
                             "No deep-link domain is configured"};
  } else if (!url || !sameText(url->scheme(), "https") || !url->host() ||
             !sameText(*url->host(), *domain)) {
    error = DynamicLinkError{DynamicLinkError::Code::NotAUniversalLink,
                             "Not a universal link of " + *domain + ": " +
                                 (url ? url->absoluteString() : std::string("no URL"))};
  } else {
    // taken is true as soon as the URL is on the domain, even when it names no target, so the
    // caller can get true while the completion gets NoTarget.
    taken = true;
    if (auto target = linkParameter(*url)) {
      link.emplace(std::move(*target));
    } else {
      error = DynamicLinkError{DynamicLinkError::Code::NoTarget,
                               "The universal link names no target: " + url->absoluteString()};
    }
  }
  if (completion) {
    // Posting rather than calling keeps the completion from running before this method returns,
    // even on the main thread; link and error are moved into the closure so they outlive this
    // frame.
    RunLoop::main().post([completion = std::move(completion), link = std::move(link),
                          error = std::move(error)] { completion(link, error); });
  }
  return taken;
}

}  // namespace platform
