/*
 * Seals and opens messages through OpenSSL's EVP interface on one context that New keys once. Each
 * call installs its nonce, feeds the additional data, then the text, and finishes with the tag,
 * which sits right behind the ciphertext. Seal and Open both change that context, so one object
 * cannot run two calls at the same time. The caller supplies the nonces and must not seal twice
 * with the same one under one key.
 */
#include "zerran-core/common/crypto/aead.h"

#include <utility>

#include <openssl/evp.h>

#include "zerran-core/common/crypto/errors.h"

namespace zerran::common::crypto {
namespace {

const EVP_CIPHER* Cipher(AeadKind kind) {
  // Fetched on first use and kept for the whole process, so making a cipher costs no algorithm
  // lookup. A failed fetch leaves null here, which New reports.
  static const EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static const EVP_CIPHER* chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return kind == AeadKind::Aes128Gcm ? gcm : chacha;
}

}  // namespace

Result<AeadCipher> AeadCipher::New(AeadKind kind, std::span<const std::uint8_t> key) {
  const std::size_t want = kind == AeadKind::Aes128Gcm ? 16 : 32;
  if (key.size() != want) {
    return unexpected(NewError("invalid AEAD key size: ", key.size()));
  }
  const EVP_CIPHER* cipher = Cipher(kind);
  if (cipher == nullptr) return unexpected(NewError("AEAD cipher unavailable"));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return unexpected(NewError("failed to create cipher context"));
  // Keyed once here; later calls pass no cipher and no key, which keeps the key schedule.
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, 1) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return unexpected(NewError("failed to key AEAD cipher"));
  }
  return AeadCipher(kind, ctx);
}

// The source is left with a null context, which its destructor may free harmlessly.
AeadCipher::AeadCipher(AeadCipher&& other) noexcept
    : kind_(other.kind_), ctx_(std::exchange(other.ctx_, nullptr)) {}

AeadCipher& AeadCipher::operator=(AeadCipher&& other) noexcept {
  kind_ = other.kind_;
  // Our old context goes to the other object, whose destructor frees it; self-assignment changes
  // nothing.
  std::swap(ctx_, other.ctx_);
  return *this;
}

AeadCipher::~AeadCipher() { EVP_CIPHER_CTX_free(ctx_); }

void AeadCipher::Seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                      std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  int len = 0;
  EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data(), 1);
  // A null output pointer tells EVP that these bytes are additional data: authenticated, but not
  // written out.
  if (!ad.empty()) EVP_CipherUpdate(ctx_, nullptr, &len, ad.data(), static_cast<int>(ad.size()));
  // memmove semantics are not needed: in place is the only overlap allowed, which EVP supports.
  if (!plaintext.empty()) {
    EVP_CipherUpdate(ctx_, out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size()));
  }
  EVP_CipherFinal_ex(ctx_, out.data() + plaintext.size(), &len);
  // The tag exists only once the final call has run.
  EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kOverhead),
                      out.data() + plaintext.size());
}

Result<void> AeadCipher::Open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                              std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
  if (sealed.size() < kOverhead) return unexpected(NewError("message authentication failed"));
  // For 116 sealed bytes n is 100: ciphertext in bytes 0 to 99, tag in 100 to 115.
  const std::size_t n = sealed.size() - kOverhead;
  // The tag is taken before decrypting: in place, the plaintext never reaches it, but keep the
  // order independent of that.
  std::uint8_t tag[kOverhead];
  for (std::size_t i = 0; i < kOverhead; ++i) tag[i] = sealed[n + i];
  int len = 0;
  EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data(), 0);
  if (!ad.empty()) EVP_CipherUpdate(ctx_, nullptr, &len, ad.data(), static_cast<int>(ad.size()));
  if (n > 0) EVP_CipherUpdate(ctx_, out.data(), &len, sealed.data(), static_cast<int>(n));
  // The expected tag must be set before the final call, because that call does the comparison.
  EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kOverhead), tag);
  if (EVP_CipherFinal_ex(ctx_, out.data() + n, &len) != 1) {
    return unexpected(NewError("message authentication failed"));
  }
  return {};
}

}  // namespace zerran::common::crypto
