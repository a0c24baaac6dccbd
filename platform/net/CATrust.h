#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// The trusted CA file: when one is set, the only trust of every HTTPS handshake. Its path comes
// from HTTPTransport::setTrustedCAFile, or else, read once the first time trust is consulted,
// from ORVOID_CA_FILE; "" means the system store. Any thread.
std::string currentCAFile();
void setCurrentCAFile(const std::string& path);

// A CA file is a handful of certificates; even a whole public bundle is a few hundred kilobytes.
constexpr std::size_t kMaxTrustFileBytes = 4u << 20;

// The trusted CA file as it is on disk now, with what tells this version of it from any other.
struct TrustFile {
  std::string pem;
  std::string identity;  // path, device, inode, size, modification and change times, content
};

// Reads the CA file for one transfer. Fails when it is missing, unreadable, not a regular file,
// empty or larger than kMaxTrustFileBytes, with `why` set to "the trusted CA file PATH cannot be
// used: REASON" (the words every failure for an unusable CA file reports).
std::optional<TrustFile> readTrustFile(const std::string& path, std::string& why);

// The store of the CA file at `path` as it is now, with one reference for the caller (and the file
// itself in `file`, when asked for); null, with the reason in `why`, when the file cannot be used.
// The certificates are parsed once per version of the file's bytes. Worker thread only.
X509_STORE* loadTrustStore(const std::string& path, std::optional<TrustFile>* file,
                           std::string& why);

}  // namespace platform
