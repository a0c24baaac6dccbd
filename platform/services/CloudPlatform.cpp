/*
 * Keeps process-wide cloud configuration. The default options hold a scheme under their own mutex;
 * configure copies that scheme once into globals guarded by gMutex, and isConfigured and
 * deepLinkURLScheme then read that copy.
 */
#include "platform/services/CloudPlatform.h"

#include "platform/foundation/Console.h"

namespace platform {
namespace {
std::mutex gMutex;
bool gConfigured = false;
std::optional<std::string> gScheme;
}  // namespace

CloudPlatformOptions& CloudPlatformOptions::defaultOptions() {
  static CloudPlatformOptions options;
  return options;
}

std::optional<std::string> CloudPlatformOptions::deepLinkURLScheme() const {
  std::lock_guard lock(mutex_);
  return deepLinkURLScheme_;
}

void CloudPlatformOptions::setDeepLinkURLScheme(std::optional<std::string> scheme) {
  std::lock_guard lock(mutex_);
  deepLinkURLScheme_ = std::move(scheme);
}

void CloudPlatform::configure() {
  // The scheme is read before gMutex is taken, so the two locks are never held together.
  auto scheme = CloudPlatformOptions::defaultOptions().deepLinkURLScheme();
  {
    std::lock_guard lock(gMutex);
    // A second configure logs a line and keeps the scheme from the first.
    if (gConfigured) {
      NSLog("The cloud platform is already configured; configure() is ignored");
      return;
    }
    gConfigured = true;
    gScheme = scheme;
  }
  NSLog("Cloud platform configured (deep-link URL scheme: " + scheme.value_or("none") + ")");
}

bool CloudPlatform::isConfigured() {
  std::lock_guard lock(gMutex);
  return gConfigured;
}

std::optional<std::string> CloudPlatform::deepLinkURLScheme() {
  std::lock_guard lock(gMutex);
  return gScheme;
}

void CloudPlatform::reset() {
  {
    std::lock_guard lock(gMutex);
    gConfigured = false;
    gScheme.reset();
  }
  // The options are cleared only after gMutex is released, again so the two locks are never held
  // together.
  CloudPlatformOptions::defaultOptions().setDeepLinkURLScheme(std::nullopt);
}

}  // namespace platform
