#pragma once
// GenerateChunkNonce: the nonce of chunk i is [i as 16-bit big-endian][IV bytes 2 .. size-1]; the
// counter wraps at 65536.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "zerran-core/common/crypto/authenticator.h"

namespace zerran::proxy::vmess::encoding {

class ChunkNonceGenerator final : public common::crypto::BytesGenerator {
 public:
  // iv: 16 bytes; size: at most 16 (12 for the ciphers here).
  ChunkNonceGenerator(std::span<const std::uint8_t> iv, std::size_t size);
  std::span<const std::uint8_t> Next() override;

 private:
  std::array<std::uint8_t, 16> nonce_{};
  std::size_t size_;
  std::uint16_t count_ = 0;
};

std::unique_ptr<common::crypto::BytesGenerator> GenerateChunkNonce(std::span<const std::uint8_t> iv,
                                                                   std::size_t size);

}  // namespace zerran::proxy::vmess::encoding
