#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <string>

namespace platform {

// libcurl's functions, looked up when the first transfer needs them rather than bound when the
// program loads: libcurl and the TLS, compression and directory libraries it drags in cost start-up
// time and resident memory that most runs never use. Types and constants still come from
// <curl/curl.h>; only the calls go through this table.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  // From the OpenSSL 3 that libcurl itself runs on (no second copy is loaded); null when libcurl
  // runs on another TLS library. Lets the transport hand a handshake a trust store of its own.
  decltype(&::SSL_CTX_set_cert_store) ssl_ctx_set_cert_store = nullptr;

  // Loads libcurl.so.4 and runs its global set-up, once per process, on the first call from any
  // thread (later calls wait for that one). Returns nullptr when the library cannot be loaded,
  // lacks a function or fails to set up; loadError() then says why. The library stays loaded.
  static const CurlLibrary* shared();
  // Why shared() returns nullptr; empty when the library is ready. Loads it first, like shared().
  static std::string loadError();
};

}  // namespace platform
