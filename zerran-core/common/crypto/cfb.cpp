/*
 * Encrypts or decrypts a byte stream in place with AES-128 in CFB mode. New fixes the key, IV and
 * direction in one OpenSSL context, and each Apply advances it. The context holds the feedback
 * block and the position within it, so calls must follow the order of the bytes.
 */
#include "zerran-core/common/crypto/cfb.h"

#include <climits>
#include <utility>

#include <openssl/evp.h>

#include "zerran-core/common/crypto/errors.h"

namespace zerran::common::crypto {

Result<AesCfbStream> AesCfbStream::New(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                       Direction direction) {
  if (key.size() != 16) return unexpected(NewError("invalid AES key size: ", key.size()));
  if (iv.size() != 16) return unexpected(NewError("invalid IV size: ", iv.size()));
  static const EVP_CIPHER* cfb = EVP_CIPHER_fetch(nullptr, "AES-128-CFB", nullptr);
  if (cfb == nullptr) return unexpected(NewError("AES cipher unavailable"));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return unexpected(NewError("failed to create cipher context"));
  if (EVP_CipherInit_ex(ctx, cfb, nullptr, key.data(), iv.data(), direction == Direction::Encrypt ? 1 : 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return unexpected(NewError("failed to key AES cipher"));
  }
  return AesCfbStream(ctx);
}

AesCfbStream::AesCfbStream(AesCfbStream&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

AesCfbStream& AesCfbStream::operator=(AesCfbStream&& other) noexcept {
  // The old context moves to other, whose destructor frees it.
  std::swap(ctx_, other.ctx_);
  return *this;
}

AesCfbStream::~AesCfbStream() { EVP_CIPHER_CTX_free(ctx_); }

void AesCfbStream::Apply(std::span<std::uint8_t> data) {
  while (!data.empty()) {
    // OpenSSL takes the length as an int, so a span of 1073741833 bytes goes as 1073741823 and
    // then 10.
    const std::size_t n = data.size() > INT_MAX / 2 ? INT_MAX / 2 : data.size();
    int len = 0;
    EVP_CipherUpdate(ctx_, data.data(), &len, data.data(), static_cast<int>(n));
    data = data.subspan(n);
  }
}

}  // namespace zerran::common::crypto
