#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace identitystub {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A throw-away certificate authority (EC P-256, self-signed, CA:true) and a server certificate it
// signed for 127.0.0.1 and localhost, made fresh for each server so nothing secret is kept on disk
// beyond the public CA certificate.
struct TLSMaterial {
  X509Ptr caCert;
  KeyPtr caKey;
  X509Ptr serverCert;
  KeyPtr serverKey;
  std::string caPem;

  // Throws std::runtime_error when OpenSSL refuses a step.
  static TLSMaterial make();
};

}  // namespace identitystub
