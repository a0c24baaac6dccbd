#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testing/identity_stub/ConnectionRecorder.h"

namespace identitystub {

// A plain-HTTP listener on 127.0.0.1 that records whatever reaches it: every connection made to
// it, with the bytes that came on it. It answers each request with "200 OK" and a small body, as
// any server on the other end of a redirect might, so a client that should not have come here
// would take the answer as a success. Tests use it as the target of a redirect that must not be
// followed: it has to record nothing. Given an HTML page, it answers every request with that page
// instead, so a web view can also be shown a plain-http site that it is allowed to use.
//
// The listener runs on a thread of its own from construction until destruction (see
// ConnectionRecorder); all members are thread-safe.
class PlainHTTPRecorder {
 public:
  // Listens on a free port. Throws std::runtime_error when it cannot.
  PlainHTTPRecorder();
  explicit PlainHTTPRecorder(const std::string& htmlPage);
  ~PlainHTTPRecorder();
  PlainHTTPRecorder(const PlainHTTPRecorder&) = delete;
  PlainHTTPRecorder& operator=(const PlainHTTPRecorder&) = delete;

  int port() const { return recorder_.port(); }
  // "http://127.0.0.1:P" followed by the path.
  std::string url(const std::string& pathAndQuery) const;
  // `text` with every "{http}" replaced by url("") and every "{port}" by P: a table of cases
  // written before a recorder of each case's own is there.
  std::string fillIn(std::string text) const;

  // How many connections were accepted, and everything received on them (one text per
  // connection, in the order they came).
  std::size_t connectionCount() const { return recorder_.connectionCount(); }
  std::vector<std::string> received() const { return recorder_.received(); }

 private:
  struct Raw {};
  PlainHTTPRecorder(std::string reply, Raw);
  void serve(int client, const std::function<void(std::string)>& record) const;

  std::string reply_;            // the whole reply, head and body
  ConnectionRecorder recorder_;  // last: its thread uses the reply
};

}  // namespace identitystub
