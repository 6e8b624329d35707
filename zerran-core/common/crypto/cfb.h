#pragma once
// AES-128 in 128-bit cipher feedback mode as a stream: bytes may be applied in pieces of any size
// and the result is the same as one call over the whole.
#include <cstdint>
#include <span>

#include "zerran-core/common/errors/errors.h"

struct evp_cipher_ctx_st;

namespace zerran::common::crypto {

enum class Direction { Encrypt, Decrypt };

class AesCfbStream {
 public:
  // Key and IV: 16 bytes each.
  static Result<AesCfbStream> New(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                  Direction direction);

  AesCfbStream(AesCfbStream&& other) noexcept;
  AesCfbStream& operator=(AesCfbStream&& other) noexcept;
  AesCfbStream(const AesCfbStream&) = delete;
  AesCfbStream& operator=(const AesCfbStream&) = delete;
  ~AesCfbStream();

  // Encrypts or decrypts in place, continuing the stream.
  void Apply(std::span<std::uint8_t> data);

 private:
  explicit AesCfbStream(evp_cipher_ctx_st* ctx) : ctx_(ctx) {}

  evp_cipher_ctx_st* ctx_ = nullptr;
};

}  // namespace zerran::common::crypto
