#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/net/HTTPTransport.h"

namespace platform {

// The request-per-client HTTP client the SDK uses. A new client serves one request and lives
// until its callback has run.
//   - requestWithMethod() builds the request: for POST the fields go into the body, form-encoded
//     ("name=value" pairs, both escaped, in ascending order of name, joined by "&"); for GET the
//     fields are not used.
//   - run() calls exactly one of the two callbacks, once, on the main thread: success with the raw
//     reply body when the status is 200-299, failure otherwise (a reply outside 200-299 fails with
//     kHTTPErrorBadServerResponse and "statusCode" in the user information; its body is not read).
class HTTPClient : public std::enable_shared_from_this<HTTPClient> {
 public:
  using Success = std::function<void(const std::string& body)>;
  using Failure = std::function<void(const HTTPError& error)>;

  static std::shared_ptr<HTTPClient> client();

  HTTPRequest requestWithMethod(const std::string& method, const std::string& url,
                                const std::map<std::string, std::string>& fields) const;
  void run(HTTPRequest request, Success success, Failure failure);
};

// The form body for the fields: ascending order of name, both sides escaped.
std::string formEncode(const std::map<std::string, std::string>& fields);

}  // namespace platform
