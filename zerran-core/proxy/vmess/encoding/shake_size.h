#pragma once
// ShakeSizeParser: chunk sizes masked with a SHAKE128 stream seeded by the body IV; the same stream
// also draws the padding lengths, so every draw of either kind advances it by two bytes.
#include <cstdint>
#include <span>

#include "zerran-core/common/crypto/chunk_size.h"
#include "zerran-core/common/crypto/shake.h"

namespace zerran::proxy::vmess::encoding {

class ShakeSizeParser final : public common::crypto::ChunkSizeEncoder,
                              public common::crypto::ChunkSizeDecoder,
                              public common::crypto::PaddingLengthGenerator {
 public:
  explicit ShakeSizeParser(std::span<const std::uint8_t> nonce);

  std::size_t SizeBytes() const override { return 2; }
  Result<void> Encode(std::uint16_t size, std::span<std::uint8_t> out) override;
  Result<std::size_t> Decode(std::span<const std::uint8_t> in) override;
  std::uint16_t MaxPaddingLen() const override { return 64; }
  std::uint16_t NextPaddingLen() override { return Next() & 0x3F; }

  // The next two output bytes, big-endian.
  std::uint16_t Next();

 private:
  common::crypto::Shake128 shake_;
};

}  // namespace zerran::proxy::vmess::encoding
