#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/NSURL.h"

namespace platform {

// A deep link: the address inside the app that an opened URL or a universal link leads to.
class DynamicLink {
 public:
  explicit DynamicLink(NSURL url) : url_(std::move(url)) {}
  const NSURL& url() const { return url_; }

 private:
  NSURL url_;
};

// Why a universal link gave no link.
struct DynamicLinkError {
  enum class Code {
    // The cloud platform has no deep-link domain (not configured, or no value).
    NotConfigured,
    // No URL, or not https on the deep-link domain.
    NotAUniversalLink,
    // On the domain, but without a "link" parameter that is an absolute http(s) URL.
    NoTarget,
  };
  Code code;
  std::string description;
};

// The deep-link service client. It takes its one setting, the deep-link domain, from the cloud
// platform core: CloudPlatform::deepLinkURLScheme() as configure() fixed it. That value is both the
// app's own URL scheme (the app's info registers it) and the host of its universal links.
//
// Opened URLs: a URL is a link when its scheme is the app's scheme, compared without regard to
// case. The link leads to the URL in the "link" query parameter (percent-decoded) when that is an
// absolute http or https URL, and otherwise to the opened URL itself, so that a plain
// "<scheme>://path" still reaches the app as it was opened.
//
// Universal links: a URL is one when it is https and its host is the deep-link domain, compared
// without regard to case. It resolves to the URL in its "link" query parameter (percent-decoded,
// absolute http or https). A short link, with no such parameter, would need the hosted link
// service to expand it; there is none to ask, so it resolves to no link, with an error.
//
// Threads: every member may be called from any thread.
class DynamicLinks {
 public:
  using UniversalLinkCompletion =
      std::function<void(std::optional<DynamicLink> link, std::optional<DynamicLinkError> error)>;

  static DynamicLinks& dynamicLinks();

  // The link an opened URL stands for, or none when it is not the app's own scheme (or no scheme
  // is configured).
  std::optional<DynamicLink> linkFromCustomSchemeURL(const NSURL& url) const;

  // Answers at once whether `url` is a universal link of the app. The completion is called once,
  // always, on the main run loop and never before this call has returned: with the link, or with
  // no link and an error (for a URL answered false too, and for no URL).
  bool handleUniversalLink(const std::optional<NSURL>& url,
                           UniversalLinkCompletion completion) const;
};

}  // namespace platform
