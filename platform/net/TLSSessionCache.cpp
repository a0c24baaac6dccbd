/*
 * Makes libcurl share handles that share TLS sessions, with lock callbacks that send each kind of
 * shared data to its own mutex. A slot hands out one share per trust text. make returns nullptr on
 * any setup failure. cacheFor replaces the held cache when none is held or the trust has changed.
 */
#include "platform/net/TLSSessionCache.h"

namespace platform {

std::shared_ptr<TLSSessionCache> TLSSessionCache::make(const CurlLibrary& lib) {
  CURLSH* share = lib.share_init();
  if (!share) return nullptr;
  std::shared_ptr<TLSSessionCache> cache(new TLSSessionCache(lib, share));
  const bool ready =
      lib.share_setopt(share, CURLSHOPT_LOCKFUNC, &TLSSessionCache::lock) == CURLSHE_OK &&
      lib.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &TLSSessionCache::unlock) == CURLSHE_OK &&
      lib.share_setopt(share, CURLSHOPT_USERDATA, cache.get()) == CURLSHE_OK &&
      lib.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  // When setup fails, `cache` is dropped here, and its destructor frees the share.
  return ready ? cache : nullptr;
}

TLSSessionCache::~TLSSessionCache() {
  lib_.share_cleanup(share_);
}

void TLSSessionCache::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  auto* cache = static_cast<TLSSessionCache*>(self);
  // Kinds outside the array are not locked, so indexing stays in bounds.
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) cache->mutexes_[data].lock();
}

void TLSSessionCache::unlock(CURL*, curl_lock_data data, void* self) {
  auto* cache = static_cast<TLSSessionCache*>(self);
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) cache->mutexes_[data].unlock();
}

std::shared_ptr<TLSSessionCache> TLSSessionCacheSlot::cacheFor(const CurlLibrary& lib,
                                                               const std::string& trust) {
  // After a failed make, current_ stays null, so the next call tries again.
  if (!current_ || trust != trust_) {
    current_ = TLSSessionCache::make(lib);
    trust_ = trust;
  }
  return current_;
}

void TLSSessionCacheSlot::discard(const std::shared_ptr<TLSSessionCache>& cache) {
  if (cache && cache == current_) current_.reset();
}

}  // namespace platform
