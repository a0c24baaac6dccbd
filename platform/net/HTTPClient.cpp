/*
 * Builds and runs one HTTP request per client. requestWithMethod fills an HTTPRequest, with a form
 * body only for POST. run hands the request to the shared HTTPTransport and turns its outcome into
 * exactly one of two callbacks. The completion captures a shared_ptr to the client, so the client
 * must already be owned by a shared_ptr (as client() makes it) before run is called.
 */
#include "platform/net/HTTPClient.h"

#include "platform/foundation/PercentEncoding.h"

namespace platform {

std::string formEncode(const std::map<std::string, std::string>& fields) {
  // std::map already walks its keys in ascending byte order.
  std::string body;
  for (const auto& [name, value] : fields) {
    // A separator goes before every pair but the first: {"a":"1","b":"2"} gives "a=1&b=2", and an
    // empty map gives "".
    if (!body.empty()) body += '&';
    body += percentEncodeFormField(name);
    body += '=';
    body += percentEncodeFormField(value);
  }
  return body;
}

std::shared_ptr<HTTPClient> HTTPClient::client() {
  return std::make_shared<HTTPClient>();
}

HTTPRequest HTTPClient::requestWithMethod(const std::string& method, const std::string& url,
                                          const std::map<std::string, std::string>& fields) const {
  HTTPRequest request;
  request.method = method;
  request.url = url;
  // Every other method gets no body, and its fields are ignored.
  if (method == "POST") request.body = formEncode(fields);
  return request;
}

void HTTPClient::run(HTTPRequest request, Success success, Failure failure) {
  // The transfer's completion holds this client until the outcome has been delivered.
  auto self = shared_from_this();
  HTTPTransport::shared().start(
      std::move(request), [self, success = std::move(success), failure = std::move(failure)](
                              const HTTPResponse* response, const HTTPError* error) mutable {
        // Moving the callbacks out means a second invocation would find them empty.
        auto onSuccess = std::move(success);
        auto onFailure = std::move(failure);
        if (error) {
          if (onFailure) onFailure(*error);
          return;
        }
        // For example, 204 succeeds while 304 or 404 fail; on failure the reply body is dropped.
        if (response->statusCode < 200 || response->statusCode > 299) {
          HTTPError statusError;
          statusError.code = kHTTPErrorBadServerResponse;
          statusError.userInfo["NSLocalizedDescription"] =
              "The server returned a response that could not be understood.";
          statusError.userInfo["NSErrorFailingURLStringKey"] = response->url;
          statusError.userInfo["statusCode"] = response->statusCode;
          if (onFailure) onFailure(statusError);
          return;
        }
        if (onSuccess) onSuccess(response->body);
      });
}

}  // namespace platform
