#include "platform/net/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string_view>

namespace platform {

namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

struct LoadState {
  std::once_flag once;
  CurlLibrary library;
  bool ready = false;
  std::string error;  // written only inside the call_once, read only after it
};

LoadState& state() {
  static LoadState loaded;
  return loaded;
}

template <typename Function>
bool resolve(void* handle, const char* name, Function& slot, std::string& error) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    error = std::string(kLibraryName) + " has no " + name;
    return false;
  }
  slot = reinterpret_cast<Function>(symbol);
  return true;
}

// The OpenSSL 3 that libcurl was loaded with, when that is its TLS library: looked up among the
// libraries already loaded, never loaded anew.
void findTLSLibrary(CurlLibrary& lib) {
  const curl_version_info_data* info = lib.version_info(CURLVERSION_NOW);
  if (!info || !info->ssl_version ||
      std::string_view(info->ssl_version).rfind("OpenSSL/3", 0) != 0) {
    return;
  }
  void* ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!ssl) return;
  if (void* symbol = ::dlsym(ssl, "SSL_CTX_set_cert_store")) {
    lib.ssl_ctx_set_cert_store = reinterpret_cast<decltype(lib.ssl_ctx_set_cert_store)>(symbol);
  }
}

void load(LoadState& loaded) {
  ::dlerror();
  // RTLD_LOCAL: libcurl's symbols stay out of the global namespace, so nothing else in the
  // process binds to them by accident. RTLD_NOW: a broken install fails here, not mid-transfer.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    loaded.error = why ? why : std::string(kLibraryName) + " could not be loaded";
    return;
  }
  CurlLibrary& lib = loaded.library;
  std::string& error = loaded.error;
  const bool complete =
      resolve(handle, "curl_global_init", lib.global_init, error) &&
      resolve(handle, "curl_easy_init", lib.easy_init, error) &&
      resolve(handle, "curl_easy_setopt", lib.easy_setopt, error) &&
      resolve(handle, "curl_easy_getinfo", lib.easy_getinfo, error) &&
      resolve(handle, "curl_easy_cleanup", lib.easy_cleanup, error) &&
      resolve(handle, "curl_easy_strerror", lib.easy_strerror, error) &&
      resolve(handle, "curl_slist_append", lib.slist_append, error) &&
      resolve(handle, "curl_slist_free_all", lib.slist_free_all, error) &&
      resolve(handle, "curl_multi_init", lib.multi_init, error) &&
      resolve(handle, "curl_multi_add_handle", lib.multi_add_handle, error) &&
      resolve(handle, "curl_multi_remove_handle", lib.multi_remove_handle, error) &&
      resolve(handle, "curl_multi_perform", lib.multi_perform, error) &&
      resolve(handle, "curl_multi_info_read", lib.multi_info_read, error) &&
      resolve(handle, "curl_multi_poll", lib.multi_poll, error) &&
      resolve(handle, "curl_multi_wakeup", lib.multi_wakeup, error) &&
      resolve(handle, "curl_share_init", lib.share_init, error) &&
      resolve(handle, "curl_share_setopt", lib.share_setopt, error) &&
      resolve(handle, "curl_share_cleanup", lib.share_cleanup, error) &&
      resolve(handle, "curl_url", lib.url, error) &&
      resolve(handle, "curl_url_set", lib.url_set, error) &&
      resolve(handle, "curl_url_get", lib.url_get, error) &&
      resolve(handle, "curl_url_cleanup", lib.url_cleanup, error) &&
      resolve(handle, "curl_free", lib.free, error) &&
      resolve(handle, "curl_version_info", lib.version_info, error);
  if (!complete) {
    lib = CurlLibrary{};
    ::dlclose(handle);
    return;
  }
  // Safe with other threads running in this libcurl (7.84 and later, built with atomics, as
  // Debian's is); the call_once keeps it to one call from here anyway.
  if (const CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    error = std::string("curl_global_init failed (") + lib.easy_strerror(code) + ")";
    lib = CurlLibrary{};
    // Left loaded: a failed set-up may have started the TLS library, which cannot be unloaded
    // safely.
    return;
  }
  findTLSLibrary(lib);
  loaded.ready = true;
}

}  // namespace

const CurlLibrary* CurlLibrary::shared() {
  LoadState& loaded = state();
  std::call_once(loaded.once, [&loaded] { load(loaded); });
  return loaded.ready ? &loaded.library : nullptr;
}

std::string CurlLibrary::loadError() {
  shared();  // the error is settled once loading has run
  return state().error;
}

}  // namespace platform
