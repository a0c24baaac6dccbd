#include "platform/net/CATrust.h"

#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "platform/foundation/RegularFile.h"

namespace platform {

namespace {

std::mutex& caMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by caMutex(). The environment is read once, the first time trust is consulted.
std::optional<std::string>& caFileSetting() {
  static std::optional<std::string> setting;
  return setting;
}

}  // namespace

std::string currentCAFile() {
  std::lock_guard lock(caMutex());
  auto& setting = caFileSetting();
  if (!setting) {
    const char* fromEnv = std::getenv("ORVOID_CA_FILE");
    setting = fromEnv ? std::string(fromEnv) : std::string();
  }
  return *setting;
}

void setCurrentCAFile(const std::string& path) {
  std::lock_guard lock(caMutex());
  caFileSetting() = path;
}

std::optional<TrustFile> readTrustFile(const std::string& path, std::string& why) {
  auto read = readRegularFile(path, kMaxTrustFileBytes);
  if (!read.text || read.text->empty()) {
    why = "the trusted CA file " + path + " cannot be used: " + (read.text ? "empty" : read.why);
    return std::nullopt;
  }
  TrustFile file;
  file.pem = std::move(*read.text);
  const struct stat& info = read.info;
  file.identity = path;
  for (const auto value :
       {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino),
        static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
        static_cast<long long>(info.st_mtim.tv_nsec), static_cast<long long>(info.st_ctim.tv_sec),
        static_cast<long long>(info.st_ctim.tv_nsec)}) {
    file.identity += '\n';
    file.identity += std::to_string(value);
  }
  file.identity += '\n';
  file.identity += file.pem;
  return file;
}

namespace {

// The certificates of the CA file parsed once and kept while the file's bytes stay the same, so a
// handshake neither parses them again nor trusts a store made from other bytes. Worker thread only.
class TrustStoreCache {
 public:
  // The store made from `pem`, with one reference for the caller; null when `pem` holds no
  // certificate.
  X509_STORE* storeFor(const std::string& pem) {
    if (!store_ || pem != pem_) {
      X509_STORE_free(store_);
      store_ = parse(pem);
      pem_ = pem;
    }
    if (!store_ || X509_STORE_up_ref(store_) != 1) return nullptr;
    return store_;
  }

 private:
  static X509_STORE* parse(const std::string& pem) {
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!in) return nullptr;
    STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (!items) return nullptr;
    X509_STORE* store = X509_STORE_new();
    int certificates = 0;
    for (int i = 0; store && i < sk_X509_INFO_num(items); ++i) {
      const X509_INFO* item = sk_X509_INFO_value(items, i);
      if (item->x509 && X509_STORE_add_cert(store, item->x509) == 1) ++certificates;
      if (item->crl) X509_STORE_add_crl(store, item->crl);
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    if (store && certificates == 0) {
      X509_STORE_free(store);
      store = nullptr;
    }
    return store;
  }

  std::string pem_;
  X509_STORE* store_ = nullptr;
};

// Never destroyed: the store must not be freed by the exit handlers while a worker still runs.
TrustStoreCache& trustStores() {
  static auto* cache = new TrustStoreCache();
  return *cache;
}

}  // namespace

X509_STORE* loadTrustStore(const std::string& path, std::optional<TrustFile>* file,
                           std::string& why) {
  auto trust = readTrustFile(path, why);
  X509_STORE* store = nullptr;
  if (trust && !(store = trustStores().storeFor(trust->pem))) {
    why = "the trusted CA file " + path + " holds no certificate";
  }
  if (file) *file = std::move(trust);
  return store;
}

}  // namespace platform
