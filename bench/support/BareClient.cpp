/*
 * Implements the benchmarks' floor helpers: a libcurl client and a durable file replace. The
 * client keeps one easy handle, resets it for each request and forces a new connection each time,
 * while a share handle carries TLS sessions from one request to the next. After each request it
 * records whether OpenSSL reports the session as resumed.
 */
#include "bench/support/BareClient.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdio>

namespace benchsupport {

namespace {

// Reports the whole chunk as consumed, so libcurl keeps reading while the reply bytes are dropped.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

}  // namespace

BareClient::BareClient(std::string caFile)
    : caFile_(std::move(caFile)), share_(curl_share_init()), easy_(curl_easy_init()) {
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

BareClient::~BareClient() {
  curl_easy_cleanup(easy_);
  curl_share_cleanup(share_);
}

bool BareClient::request(const std::string& method, const std::string& url,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body) {
  CURL* easy = easy_;
  if (!easy) return false;
  // Clears the options left by the previous call (for example, CUSTOMREQUEST or POSTFIELDS), so a
  // GET after a POST inherits none of them.
  curl_easy_reset(easy);
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers)
    list = curl_slist_append(list, (name + ": " + value).c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Together with FORBID_REUSE, every request pays a new TCP and TLS handshake; only the shared
  // session lets that handshake resume.
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  if (list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const CURLcode result = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // Cleared first, so a request without OpenSSL TLS information reports false.
  lastResumed_ = false;
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info &&
      info->backend == CURLSSLBACKEND_OPENSSL && info->internals) {
    lastResumed_ = SSL_session_reused(static_cast<SSL*>(info->internals)) == 1;
  }
  // Detaches the header list before it is freed, so the handle keeps no pointer into freed memory.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  // A 404 gives false even though curl_easy_perform returned CURLE_OK.
  return result == CURLE_OK && status >= 200 && status < 400;
}

bool bareAtomicReplace(const std::string& directory, const std::string& target,
                       const std::string& bytes) {
  const std::string temp = target + ".bare-tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
  // close runs even after a failed write or fsync, so the descriptor is not leaked, and ok stays
  // false.
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The directory fsync makes the rename itself durable.
  ok = ok && dirFd >= 0 && ::fsync(dirFd) == 0;
  if (dirFd >= 0) ::close(dirFd);
  return ok;
}

}  // namespace benchsupport
