/*
 * Runs AES-128 on lone 16-byte blocks through OpenSSL's EVP interface. New keys two contexts from
 * the same key, one per direction, and Encrypt and Decrypt each pass their block through Apply to
 * the matching one. ECB carries nothing from block to block, so after that single keying the calls
 * may come in any order.
 */
#include "zerran-core/common/crypto/block.h"

#include <utility>

#include <openssl/evp.h>

#include "zerran-core/common/crypto/errors.h"

namespace zerran::common::crypto {
namespace {

// The static also remembers a failed fetch as null, which is why New tests it before keying.
const EVP_CIPHER* Ecb() {
  static const EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  return ecb;
}

EVP_CIPHER_CTX* Keyed(std::span<const std::uint8_t> key, int enc) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  if (EVP_CipherInit_ex(ctx, Ecb(), nullptr, key.data(), nullptr, enc) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  // With padding on, a decrypting context holds back the last full block, so Apply would get no
  // output from its first call.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return ctx;
}

void Apply(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t, 16> in, std::span<std::uint8_t, 16> out) {
  int len = 0;
  EVP_CipherUpdate(ctx, out.data(), &len, in.data(), 16);
}

}  // namespace

Result<AesBlock> AesBlock::New(std::span<const std::uint8_t> key) {
  if (key.size() != 16) return unexpected(NewError("invalid AES key size: ", key.size()));
  if (Ecb() == nullptr) return unexpected(NewError("AES cipher unavailable"));
  EVP_CIPHER_CTX* enc = Keyed(key, 1);
  EVP_CIPHER_CTX* dec = Keyed(key, 0);
  if (enc == nullptr || dec == nullptr) {
    // Either pointer may be null here; OpenSSL's free ignores null, so whichever context was made
    // is released.
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    return unexpected(NewError("failed to key AES cipher"));
  }
  return AesBlock(enc, dec);
}

AesBlock::AesBlock(AesBlock&& other) noexcept
    : enc_(std::exchange(other.enc_, nullptr)), dec_(std::exchange(other.dec_, nullptr)) {}

AesBlock& AesBlock::operator=(AesBlock&& other) noexcept {
  std::swap(enc_, other.enc_);
  std::swap(dec_, other.dec_);
  return *this;
}

AesBlock::~AesBlock() {
  EVP_CIPHER_CTX_free(enc_);
  EVP_CIPHER_CTX_free(dec_);
}

void AesBlock::Encrypt(std::span<const std::uint8_t, 16> in, std::span<std::uint8_t, 16> out) {
  Apply(enc_, in, out);
}

void AesBlock::Decrypt(std::span<const std::uint8_t, 16> in, std::span<std::uint8_t, 16> out) {
  Apply(dec_, in, out);
}

}  // namespace zerran::common::crypto
