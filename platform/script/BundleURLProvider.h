#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Where the script bundle comes from. Thread-safe.
//
// In order: a development server when one is set ("http://<host:port>/<root>.bundle?platform=ios
// &dev=true"); else a bundle file that replaces the packaged one when one is set; else the packaged
// resource "main.jsbundle" of the main bundle; else, when a fallback resource is named, that
// resource with extension "jsbundle"; else no location.
class BundleURLProvider {
 public:
  static BundleURLProvider& sharedSettings();

  // "host:port" of a development server; empty for none.
  void setJsLocation(std::string hostAndPort);
  std::string jsLocation() const;
  // A bundle file to run in place of the packaged one (the app's --js-bundle); no value for none.
  void setPackagedBundleOverride(std::optional<std::string> path);

  std::optional<std::string> jsBundleURLForBundleRoot(
      const std::string& bundleRoot, const std::optional<std::string>& fallbackResource) const;

 private:
  mutable std::mutex mutex_;
  std::string jsLocation_;
  std::optional<std::string> override_;
};

}  // namespace platform
