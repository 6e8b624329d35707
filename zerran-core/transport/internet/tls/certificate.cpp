/*
 * Reads certificates and keys from PEM text, signs new server certificates, and works out their
 * names, encodings and chain hashes. ParseKeyPair and IssueCertificate both fill a KeyPair with
 * its expiry and lower-cased names, so that Serves needs only string comparison. The parsers clear
 * OpenSSL's per-thread error queue, because a stale entry could be mistaken for the failure of a
 * later TLS call on that thread. Nothing is kept between calls.
 */
#include "zerran-core/transport/internet/tls/certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <ctime>

#include "zerran-core/transport/internet/tls/errors.h"

namespace zerran::transport::internet::tls {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The BIO reads the caller's memory in place, so the text must outlive it. The length is passed,
// so no terminating zero is needed.
BioPtr MemoryBio(std::string_view text) { return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: tolower is undefined for the negative values that a plain
  // char may hold.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A null or unreadable time becomes the clock's epoch, which any expiry check sees as long past.
// timegm is used because the fields are in UTC; mktime would shift them by the local zone.
std::chrono::system_clock::time_point ToTimePoint(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Only DNS entries of the alternative names count; addresses and other kinds are skipped. The
// common name is added last, even if it is already listed, so a name may appear twice.
std::vector<std::string> NamesOf(X509* cert) {
  std::vector<std::string> names;
  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (sans != nullptr) {
    for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
      const GENERAL_NAME* n = sk_GENERAL_NAME_value(sans, i);
      if (n->type != GEN_DNS) continue;
      const auto* s = n->d.dNSName;
      names.push_back(Lower({reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<std::size_t>(ASN1_STRING_length(s))}));
    }
    GENERAL_NAMES_free(sans);
  }
  char cn[256];
  // The call returns a negative number when there is no common name, and cuts a longer one to fit
  // the buffer with its terminating zero.
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0) names.push_back(Lower(cn));
  return names;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &v3, nid, value));
  // X509_add_ext stores a copy, so ext still owns its object and frees it on return. The position
  // -1 appends.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

Result<std::vector<X509Ptr>> ParseCertificates(std::string_view pem) {
  auto bio = MemoryBio(pem);
  std::vector<X509Ptr> certs;
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(x);
  // The loop ends on a failed read, even at the normal end of the text, and that read leaves an
  // error in the queue.
  ERR_clear_error();
  if (certs.empty()) return unexpected(NewError("failed to decode certificate"));
  return certs;
}

Result<KeyPtr> ParseKey(std::string_view pem) {
  auto bio = MemoryBio(pem);
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!key) return unexpected(NewError("failed to decode key"));
  return key;
}

Result<KeyPair> ParseKeyPair(std::string_view cert_pem, std::string_view key_pem) {
  auto certs = ParseCertificates(cert_pem);
  if (!certs) return unexpected(std::move(certs.error()));
  auto key = ParseKey(key_pem);
  if (!key) return unexpected(std::move(key.error()));
  KeyPair pair;
  // front() is valid because ParseCertificates fails rather than return an empty list. The leaf
  // must come first in the PEM text; the others keep their order.
  pair.leaf = std::move(certs->front());
  for (std::size_t i = 1; i < certs->size(); ++i) pair.chain.push_back(std::move((*certs)[i]));
  if (X509_check_private_key(pair.leaf.get(), key->get()) != 1) {
    ERR_clear_error();
    return unexpected(NewError("tls: private key does not match public key"));
  }
  pair.key = std::move(*key);
  pair.not_after = ToTimePoint(X509_get0_notAfter(pair.leaf.get()));
  pair.names = NamesOf(pair.leaf.get());
  return pair;
}

Result<Authority> ParseAuthority(std::string_view cert_pem, std::string_view key_pem) {
  auto certs = ParseCertificates(cert_pem);
  if (!certs) return unexpected(NewError("failed to parse raw certificate").Base(std::move(certs.error())));
  auto key = ParseKey(key_pem);
  if (!key) return unexpected(NewError("failed to parse raw certificate").Base(std::move(key.error())));
  // Only the first certificate is kept; further ones in the text are dropped.
  return Authority{std::move(certs->front()), std::move(*key)};
}

// Each call makes a fresh key, so no two issued certificates share one. The signature comes last
// because it covers every field set before it.
Result<KeyPair> IssueCertificate(const Authority& ca, std::string_view name, std::chrono::seconds valid_ahead) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return unexpected(NewError("failed to generate self private key"));
  X509Ptr cert(X509_new());
  std::unique_ptr<BIGNUM, BnFree> serial(BN_new());
  if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return unexpected(NewError("failed to generate serial number"));
  }
  const std::string cn(name);
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // The start lies an hour back so that peers with slow clocks accept it. With the default length,
  // a certificate issued at 12:00 is valid from 11:00 to 13:00.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(valid_ahead.count()));
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                             -1, -1, 0);
  // The name is repeated as an alternative name because modern clients ignore the common name.
  const std::string san = "DNS:" + cn;
  // The issuer must equal the authority's subject, or a verifier cannot link the two. The chain of
  // && stops at the first step that fails.
  bool ok = X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.cert.get())) == 1 &&
            X509_set_pubkey(cert.get(), key.get()) == 1 &&
            AddExtension(cert.get(), ca.cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
            AddExtension(cert.get(), ca.cert.get(), NID_ext_key_usage, "serverAuth") &&
            AddExtension(cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
            AddExtension(cert.get(), ca.cert.get(), NID_subject_alt_name, san.c_str());
  // X509_sign returns the signature's size, not 1, so success is any positive value.
  if (!ok || X509_sign(cert.get(), ca.key.get(), EVP_sha256()) <= 0) {
    ERR_clear_error();
    return unexpected(NewError("failed to create certificate"));
  }
  KeyPair pair;
  // Expiry and names are read before cert is moved into the pair. The chain stays empty; the
  // authority's certificate is not added to it.
  pair.not_after = ToTimePoint(X509_get0_notAfter(cert.get()));
  pair.names = NamesOf(cert.get());
  pair.leaf = std::move(cert);
  pair.key = std::move(key);
  return pair;
}

// For "a.b.example.com" the wildcard tried is "*.b.example.com", so "*.example.com" does not
// match. A name without a dot, such as "localhost", can match only exactly. pair.names must
// already be lower-cased.
bool Serves(const KeyPair& pair, std::string_view name) {
  const std::string wanted = Lower(name);
  const auto dot = wanted.find('.');
  const std::string wildcard = dot == std::string::npos ? std::string() : "*" + wanted.substr(dot);
  for (const auto& n : pair.names) {
    if (n == wanted || (!wildcard.empty() && n == wildcard)) return true;
  }
  return false;
}

// The first i2d_X509 call only measures and the second writes. It advances the pointer it is
// given, hence the separate out. A certificate that cannot be encoded gives an empty vector.
std::vector<std::uint8_t> DerOf(X509* cert) {
  const int len = i2d_X509(cert, nullptr);
  if (len <= 0) return {};
  std::vector<std::uint8_t> der(static_cast<std::size_t>(len));
  unsigned char* out = der.data();
  i2d_X509(cert, &out);
  return der;
}

// No certificates give 32 zero bytes, and one gives the plain SHA-256 of its DER. Order counts:
// swapping two certificates changes the hash.
std::array<std::uint8_t, 32> ChainHash(std::span<const std::vector<std::uint8_t>> ders) {
  std::array<std::uint8_t, 32> h{};
  if (ders.empty()) return h;
  EVP_Digest(ders[0].data(), ders[0].size(), h.data(), nullptr, EVP_sha256(), nullptr);
  for (std::size_t i = 1; i < ders.size(); ++i) {
    // The first 32 bytes hold the hash so far, the last 32 the hash of the next certificate.
    std::array<std::uint8_t, 64> joined{};
    std::copy(h.begin(), h.end(), joined.begin());
    EVP_Digest(ders[i].data(), ders[i].size(), joined.data() + 32, nullptr, EVP_sha256(), nullptr);
    EVP_Digest(joined.data(), joined.size(), h.data(), nullptr, EVP_sha256(), nullptr);
  }
  return h;
}

// gmtime_r matches the "Z" suffix, which promises UTC. Fractions of a second are dropped; the
// epoch prints as 1970-01-01T00:00:00Z.
std::string Rfc3339(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace zerran::transport::internet::tls
