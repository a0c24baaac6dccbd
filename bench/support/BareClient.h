#pragma once

// The least a request or a durable write can cost here, for the benchmarks' floors.

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

// Bare libcurl at its cheapest for a request on a connection of its own: one easy handle, reset
// between requests (so libcurl keeps the parsed CA file), a new connection per request, the CA
// file alone as trust, and one share handle that keeps TLS sessions between requests, as the
// transport keeps them. The transport also reads the CA file for every transfer (so that trust
// follows the file) and parses it again only when its bytes change; that read is the one cost it
// pays beyond this floor. Single-threaded. Call curl_global_init before making one.
class BareClient {
 public:
  explicit BareClient(std::string caFile);
  ~BareClient();
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  // Sends the request and reads the reply; true when it completed with a status below 400.
  bool request(const std::string& method, const std::string& url,
               const std::vector<std::pair<std::string, std::string>>& headers,
               const std::string& body = {});
  // Whether the last request resumed a TLS session.
  bool lastResumed() const { return lastResumed_; }

 private:
  std::string caFile_;
  CURLSH* share_;
  CURL* easy_;
  bool lastResumed_ = false;
};

// One atomic replace of `target` with `bytes`: a temporary file beside it, write, fsync, rename,
// fsync of the directory. True when every step succeeded.
bool bareAtomicReplace(const std::string& directory, const std::string& target,
                       const std::string& bytes);

}  // namespace benchsupport
