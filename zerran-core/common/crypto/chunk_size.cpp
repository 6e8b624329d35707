/*
 * Turns a chunk's length into its size field and back, either as two plain big-endian bytes or as
 * the same two bytes sealed by an authenticator. Encode and Decode mirror each other, and both
 * sealed directions take the overhead from the same authenticator.
 */
#include "zerran-core/common/crypto/chunk_size.h"

#include "zerran-core/common/crypto/errors.h"

namespace zerran::common::crypto {

Result<void> PlainChunkSizeParser::Encode(std::uint16_t size, std::span<std::uint8_t> out) {
  out[0] = static_cast<std::uint8_t>(size >> 8);
  out[1] = static_cast<std::uint8_t>(size);
  return {};
}

Result<std::size_t> PlainChunkSizeParser::Decode(std::span<const std::uint8_t> in) {
  return static_cast<std::size_t>(in[0]) << 8 | in[1];
}

Result<void> AEADSizeParser::Encode(std::uint16_t size, std::span<std::uint8_t> out) {
  const auto overhead = auth_->Overhead();
  // A smaller size would wrap in the subtraction below.
  if (size < overhead) return unexpected(NewError("invalid chunk size: ", size));
  // With an overhead of 16, a size of 100 travels as 84 and Decode returns 100.
  const auto value = static_cast<std::uint16_t>(size - overhead);
  out[0] = static_cast<std::uint8_t>(value >> 8);
  out[1] = static_cast<std::uint8_t>(value);
  return auth_->Seal(out.first(2), out.first(SizeBytes()));
}

Result<std::size_t> AEADSizeParser::Decode(std::span<const std::uint8_t> in) {
  std::uint8_t plain[2];
  if (auto opened = auth_->Open(in.first(SizeBytes()), plain); !opened) return unexpected(std::move(opened.error()));
  return (static_cast<std::size_t>(plain[0]) << 8 | plain[1]) + auth_->Overhead();
}

}  // namespace zerran::common::crypto
