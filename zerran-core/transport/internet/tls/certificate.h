#pragma once
// Certificates and keys as OpenSSL holds them: parsing PEM text, the names a certificate serves,
// issuing a short-lived server certificate from an authority, and the hash of a peer's chain that
// pinning compares.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/common/errors/errors.h"

namespace zerran::transport::internet::tls {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// Every certificate of a PEM text, in order; "failed to decode certificate" when there is none.
Result<std::vector<X509Ptr>> ParseCertificates(std::string_view pem);
// The first private key of a PEM text (EC, PKCS#8 or PKCS#1); "failed to decode key" otherwise.
Result<KeyPtr> ParseKey(std::string_view pem);

// A certificate this side presents: the leaf, the rest of its chain and the leaf's key.
struct KeyPair {
  X509Ptr leaf;
  std::vector<X509Ptr> chain;
  KeyPtr key;
  std::chrono::system_clock::time_point not_after;
  std::vector<std::string> names;  // DNS names and the common name, lower-cased
};
// The certificate and key must match; "tls: private key does not match public key" otherwise.
Result<KeyPair> ParseKeyPair(std::string_view cert_pem, std::string_view key_pem);

// An authority that issues server certificates on demand.
struct Authority {
  X509Ptr cert;
  KeyPtr key;
};
// "failed to parse raw certificate" with the decoding failure as cause.
Result<Authority> ParseAuthority(std::string_view cert_pem, std::string_view key_pem);

// A new P-256 certificate for `name`, valid from an hour ago to `valid_ahead` from now, signed by `ca`.
Result<KeyPair> IssueCertificate(const Authority& ca, std::string_view name,
                                 std::chrono::seconds valid_ahead = std::chrono::hours(1));

// Whether the pair serves `name`: an exact name, or a wildcard covering its first label.
bool Serves(const KeyPair& pair, std::string_view name);

// H = SHA-256(first), then H = SHA-256(H || SHA-256(next)) for each further certificate's DER.
std::array<std::uint8_t, 32> ChainHash(std::span<const std::vector<std::uint8_t>> ders);
std::vector<std::uint8_t> DerOf(X509* cert);

// RFC 3339 text of a time, for log lines.
std::string Rfc3339(std::chrono::system_clock::time_point t);

}  // namespace zerran::transport::internet::tls
