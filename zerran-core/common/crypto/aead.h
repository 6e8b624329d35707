#pragma once
// Authenticated encryption with associated data: AES-128-GCM and ChaCha20-Poly1305, 12-byte nonces
// and 16-byte tags. An AeadCipher holds one cipher context keyed once; each Seal or Open only
// installs the nonce, so the data path allocates nothing.
#include <cstdint>
#include <span>

#include "zerran-core/common/errors/errors.h"

struct evp_cipher_ctx_st;

namespace zerran::common::crypto {

enum class AeadKind { Aes128Gcm, ChaCha20Poly1305 };

class AeadCipher {
 public:
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kOverhead = 16;

  // Key: 16 bytes for AES-128-GCM, 32 for ChaCha20-Poly1305.
  static Result<AeadCipher> New(AeadKind kind, std::span<const std::uint8_t> key);

  AeadCipher(AeadCipher&& other) noexcept;
  AeadCipher& operator=(AeadCipher&& other) noexcept;
  AeadCipher(const AeadCipher&) = delete;
  AeadCipher& operator=(const AeadCipher&) = delete;
  ~AeadCipher();

  AeadKind Kind() const { return kind_; }
  std::size_t NonceSize() const { return kNonceSize; }
  std::size_t Overhead() const { return kOverhead; }

  // out must hold plaintext.size() + Overhead() bytes; out may start where plaintext starts.
  // The nonce must be NonceSize() bytes.
  void Seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
            std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
  // out must hold sealed.size() - Overhead() bytes; out may start where sealed starts. A wrong tag
  // (or a sealed text shorter than the tag) is an error; out's content is then unspecified.
  Result<void> Open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                    std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out);

 private:
  AeadCipher(AeadKind kind, evp_cipher_ctx_st* ctx) : kind_(kind), ctx_(ctx) {}

  AeadKind kind_;
  evp_cipher_ctx_st* ctx_ = nullptr;
};

}  // namespace zerran::common::crypto
