#pragma once
// AES-128 on single 16-byte blocks (no chaining, no padding), keyed once and reused.
#include <array>
#include <cstdint>
#include <span>

#include "zerran-core/common/errors/errors.h"

struct evp_cipher_ctx_st;

namespace zerran::common::crypto {

class AesBlock {
 public:
  static constexpr std::size_t kBlockSize = 16;

  // Key: 16 bytes.
  static Result<AesBlock> New(std::span<const std::uint8_t> key);

  AesBlock(AesBlock&& other) noexcept;
  AesBlock& operator=(AesBlock&& other) noexcept;
  AesBlock(const AesBlock&) = delete;
  AesBlock& operator=(const AesBlock&) = delete;
  ~AesBlock();

  // Both take exactly one block; out may be in.
  void Encrypt(std::span<const std::uint8_t, 16> in, std::span<std::uint8_t, 16> out);
  void Decrypt(std::span<const std::uint8_t, 16> in, std::span<std::uint8_t, 16> out);

 private:
  AesBlock(evp_cipher_ctx_st* enc, evp_cipher_ctx_st* dec) : enc_(enc), dec_(dec) {}

  evp_cipher_ctx_st* enc_ = nullptr;
  evp_cipher_ctx_st* dec_ = nullptr;
};

}  // namespace zerran::common::crypto
