#pragma once
// Chunk size codecs: how the length of each chunk travels in front of it, and the padding-length
// source that some of them double as.
#include <cstdint>
#include <memory>
#include <span>

#include "zerran-core/common/crypto/authenticator.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::crypto {

// At most this many size bytes (the authenticated form); callers keep size fields on the stack.
inline constexpr std::size_t kMaxSizeBytes = 18;

class ChunkSizeEncoder {
 public:
  virtual ~ChunkSizeEncoder() = default;
  virtual std::size_t SizeBytes() const = 0;
  // out holds SizeBytes() bytes.
  virtual Result<void> Encode(std::uint16_t size, std::span<std::uint8_t> out) = 0;
};

class ChunkSizeDecoder {
 public:
  virtual ~ChunkSizeDecoder() = default;
  virtual std::size_t SizeBytes() const = 0;
  // in holds SizeBytes() bytes.
  virtual Result<std::size_t> Decode(std::span<const std::uint8_t> in) = 0;
};

class PaddingLengthGenerator {
 public:
  virtual ~PaddingLengthGenerator() = default;
  virtual std::uint16_t MaxPaddingLen() const = 0;
  virtual std::uint16_t NextPaddingLen() = 0;
};

// The size as 16-bit big-endian.
class PlainChunkSizeParser final : public ChunkSizeEncoder, public ChunkSizeDecoder {
 public:
  std::size_t SizeBytes() const override { return 2; }
  Result<void> Encode(std::uint16_t size, std::span<std::uint8_t> out) override;
  Result<std::size_t> Decode(std::span<const std::uint8_t> in) override;
};

// The size less the authenticator's overhead, sealed by its own authenticator; decoding opens it
// and adds the overhead back.
class AEADSizeParser final : public ChunkSizeEncoder, public ChunkSizeDecoder {
 public:
  explicit AEADSizeParser(std::unique_ptr<Authenticator> auth) : auth_(std::move(auth)) {}

  std::size_t SizeBytes() const override { return 2 + auth_->Overhead(); }
  Result<void> Encode(std::uint16_t size, std::span<std::uint8_t> out) override;
  Result<std::size_t> Decode(std::span<const std::uint8_t> in) override;

 private:
  std::unique_ptr<Authenticator> auth_;
};

}  // namespace zerran::common::crypto
