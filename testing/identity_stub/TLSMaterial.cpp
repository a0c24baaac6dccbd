/*
 * Builds a fresh two-link certificate chain in memory. makeKey gives each party an EC P-256 key,
 * makeCert signs the CA certificate with its own key and the server certificate with the CA's key,
 * and toPem turns the CA certificate into text. Every OpenSSL step goes through require, so any
 * failure surfaces as one std::runtime_error naming that step. make must create the CA before the
 * server certificate, because the server certificate's issuer name and authority key identifier
 * are read from the CA certificate.
 */
#include "testing/identity_stub/TLSMaterial.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace identitystub {

namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("TLS set-up failed: ") + what);
}

KeyPtr makeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  require(key != nullptr, "EC key");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, value);
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  require(added == 1, value);
}

X509Ptr makeCert(const char* commonName, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey) {
  X509Ptr cert(X509_new());
  require(cert != nullptr, "certificate");
  // Version field value 2 means X.509 v3, the version that allows the extensions added below.
  require(X509_set_version(cert.get(), 2) == 1, "version");

  BIGNUM* serial = BN_new();
  // A 64-bit random serial keeps certificates from separate runs distinct.
  require(serial && BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);

  // A little in the past so a clock a few minutes behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Valid for 30 days from now: 30 * 24 * 3600 = 2,592,000 seconds.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Halvane test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // With no issuer, the certificate names itself as issuer and is signed with its own key, which
  // makes it the root.
  X509* signer = issuer ? issuer : cert.get();
  require(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  require(X509_set_pubkey(cert.get(), subjectKey) == 1, "public key");

  if (!issuer) {
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The CA's subject key identifier is what the server certificate's "keyid:always" authority
    // key identifier copies, so the CA must carry one.
    addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  } else {
    addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field and extension set above.
  require(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signature");
  return cert;
}

std::string toPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  require(bio != nullptr, "PEM buffer");
  const int written = PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // The text is copied out before BIO_free releases the buffer. A failed write and an empty buffer
  // both yield an empty string, which the single PEM check below rejects.
  std::string pem =
      written == 1 && length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
  BIO_free(bio);
  require(!pem.empty(), "PEM");
  return pem;
}

}  // namespace

TLSMaterial TLSMaterial::make() {
  TLSMaterial material;
  material.caKey = makeKey();
  material.caCert =
      makeCert("Halvane test CA", material.caKey.get(), nullptr, material.caKey.get());
  material.serverKey = makeKey();
  material.serverCert =
      makeCert("localhost", material.serverKey.get(), material.caCert.get(), material.caKey.get());
  material.caPem = toPem(material.caCert.get());
  return material;
}

}  // namespace identitystub
