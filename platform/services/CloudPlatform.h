#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The cloud platform's settings. The default options are read by configure(); changes after it
// have no effect. Thread-safe.
class CloudPlatformOptions {
 public:
  static CloudPlatformOptions& defaultOptions();

  std::optional<std::string> deepLinkURLScheme() const;
  void setDeepLinkURLScheme(std::optional<std::string> scheme);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> deepLinkURLScheme_;
};

// The cloud platform core. configure() takes the default options once; a second call is
// reported on the console and changes nothing. Thread-safe.
class CloudPlatform {
 public:
  static void configure();
  static bool isConfigured();
  // The deep-link URL scheme in force since configure().
  static std::optional<std::string> deepLinkURLScheme();
  static void reset();  // tests: unconfigured, default options cleared
};

}  // namespace platform
