#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/CurlLibrary.h"

namespace platform {

// TLS sessions shared by the transport's handles: one libcurl share handle that holds the
// sessions (and tickets) servers hand out, so a later connection to the same host and port can
// resume instead of making a full handshake, as a phone's OS does. Every connection is still its
// own, and libcurl still checks the peer's certificate and name on each one (a resumed session
// carries the certificate that was verified when it was made).
//
// The share's lock callbacks guard it with one mutex per kind of data, so handles on several
// threads could use it; the transport uses it from its worker thread alone. Owned through a
// shared_ptr by each transfer that uses it: libcurl refuses to free a share that a handle still
// points to, so the last transfer to let go frees it, after its handle is gone.
class TLSSessionCache {
 public:
  // Nullptr when libcurl cannot make or set up the share; transfers then handshake in full.
  static std::shared_ptr<TLSSessionCache> make(const CurlLibrary& lib);
  ~TLSSessionCache();
  TLSSessionCache(const TLSSessionCache&) = delete;
  TLSSessionCache& operator=(const TLSSessionCache&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  TLSSessionCache(const CurlLibrary& lib, CURLSH* share) : lib_(lib), share_(share) {}
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  const CurlLibrary& lib_;
  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Which session cache new transfers use. A session is only ever offered under the trust it was
// verified with: a change of trust starts a new, empty cache, and a failed handshake throws the
// cache away, so no session that came near a failure is offered again. Worker thread only.
class TLSSessionCacheSlot {
 public:
  // The cache for a transfer verified under `trust`: "" for the system store, else a text that
  // differs whenever the trust differs (the transport gives the CA file's path, its identity on
  // disk and the very bytes it hands to libcurl). Nullptr when none can be made.
  std::shared_ptr<TLSSessionCache> cacheFor(const CurlLibrary& lib, const std::string& trust);
  // Forgets `cache` when it is the one in use: the next transfer starts a new one. Transfers
  // still running with it keep it until they end.
  void discard(const std::shared_ptr<TLSSessionCache>& cache);

 private:
  std::shared_ptr<TLSSessionCache> current_;
  std::string trust_;  // the trust `current_` was made under
};

}  // namespace platform
