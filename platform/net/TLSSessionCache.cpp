#include "platform/net/TLSSessionCache.h"

#include <sys/stat.h>

namespace platform {

namespace {

// The CA file's path with what tells one version of the file from another: device, inode, size,
// modification and change times.
std::string trustIdentity(const std::string& caFile) {
  if (caFile.empty()) return {};
  std::string identity = caFile;
  struct stat info {};
  if (::stat(caFile.c_str(), &info) != 0) return identity + "\n(missing)";
  for (const auto value :
       {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino),
        static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
        static_cast<long long>(info.st_mtim.tv_nsec), static_cast<long long>(info.st_ctim.tv_sec),
        static_cast<long long>(info.st_ctim.tv_nsec)}) {
    identity += '\n';
    identity += std::to_string(value);
  }
  return identity;
}

}  // namespace

std::shared_ptr<TLSSessionCache> TLSSessionCache::make(const CurlLibrary& lib) {
  CURLSH* share = lib.share_init();
  if (!share) return nullptr;
  std::shared_ptr<TLSSessionCache> cache(new TLSSessionCache(lib, share));
  const bool ready =
      lib.share_setopt(share, CURLSHOPT_LOCKFUNC, &TLSSessionCache::lock) == CURLSHE_OK &&
      lib.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &TLSSessionCache::unlock) == CURLSHE_OK &&
      lib.share_setopt(share, CURLSHOPT_USERDATA, cache.get()) == CURLSHE_OK &&
      lib.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  return ready ? cache : nullptr;
}

TLSSessionCache::~TLSSessionCache() {
  lib_.share_cleanup(share_);
}

void TLSSessionCache::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  auto* cache = static_cast<TLSSessionCache*>(self);
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) cache->mutexes_[data].lock();
}

void TLSSessionCache::unlock(CURL*, curl_lock_data data, void* self) {
  auto* cache = static_cast<TLSSessionCache*>(self);
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) cache->mutexes_[data].unlock();
}

std::shared_ptr<TLSSessionCache> TLSSessionCacheSlot::cacheFor(const CurlLibrary& lib,
                                                               const std::string& caFile) {
  std::string trust = trustIdentity(caFile);
  if (!current_ || trust != trust_) {
    current_ = TLSSessionCache::make(lib);
    trust_ = std::move(trust);
  }
  return current_;
}

void TLSSessionCacheSlot::discard(const std::shared_ptr<TLSSessionCache>& cache) {
  if (cache && cache == current_) current_.reset();
}

}  // namespace platform
