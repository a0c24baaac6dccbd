/*
 * Keeps the development-server address and the bundle override behind one mutex. It resolves them,
 * together with the main bundle's resources, into the location of the script bundle.
 */
#include "platform/script/BundleURLProvider.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/PercentEncoding.h"

namespace platform {

BundleURLProvider& BundleURLProvider::sharedSettings() {
  // A function-local static is constructed once, on first use, and its initialisation is
  // thread-safe in C++11.
  static BundleURLProvider provider;
  return provider;
}

void BundleURLProvider::setJsLocation(std::string hostAndPort) {
  std::lock_guard lock(mutex_);
  jsLocation_ = std::move(hostAndPort);
}

std::string BundleURLProvider::jsLocation() const {
  std::lock_guard lock(mutex_);
  return jsLocation_;
}

void BundleURLProvider::setPackagedBundleOverride(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  override_ = std::move(path);
}

std::optional<std::string> BundleURLProvider::jsBundleURLForBundleRoot(
    const std::string& bundleRoot, const std::optional<std::string>& fallbackResource) const {
  std::string server;
  std::optional<std::string> replacement;
  {
    std::lock_guard lock(mutex_);
    server = jsLocation_;
    replacement = override_;
  }
  if (!server.empty()) {
    return "http://" + server + "/" + percentEncodeFormField(bundleRoot) +
           ".bundle?platform=ios&dev=true";
  }
  // An override is returned as given, without checking that the file exists.
  if (replacement) return replacement;
  auto bundle = NSBundle::mainBundle();
  if (!bundle) return std::nullopt;
  if (auto path = bundle->pathForResource("main", "jsbundle")) return path;
  if (fallbackResource) return bundle->pathForResource(*fallbackResource, "jsbundle");
  return std::nullopt;
}

}  // namespace platform
