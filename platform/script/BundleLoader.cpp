#include "platform/script/BundleLoader.h"

#include "platform/foundation/RegularFile.h"
#include "platform/net/HTTPTransport.h"

namespace platform {

void loadBundle(const std::string& location,
                std::function<void(std::optional<std::string> source, std::string error)> done) {
  if (location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0) {
    HTTPRequest request;
    request.url = location;
    request.connectTimeoutSeconds = 10;
    request.totalTimeoutSeconds = 60;
    HTTPTransport::shared().start(
        std::move(request),
        [done = std::move(done)](const HTTPResponse* response, const HTTPError* error) {
          if (error) {
            std::string reason = "download failed";
            // The error's localized description replaces the generic reason only when it is
            // present and holds a string.
            auto it = error->userInfo.find("NSLocalizedDescription");
            if (it != error->userInfo.end() && it->is_string()) reason = it->get<std::string>();
            done(std::nullopt, reason);
          } else if (response->statusCode < 200 || response->statusCode > 299) {
            done(std::nullopt,
                 "the server answered with status " + std::to_string(response->statusCode));
          } else {
            done(response->body, {});
          }
        });
    return;
  }
  std::string path = location;
  if (path.rfind("file://", 0) == 0) path = path.substr(7);
  auto read = readRegularFile(path, kMaxScriptBundleBytes);
  if (!read.text) {
    done(std::nullopt, read.why);
    return;
  }
  done(std::move(*read.text), {});
}

}  // namespace platform
