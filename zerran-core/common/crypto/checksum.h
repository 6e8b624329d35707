#pragma once
// Non-cryptographic checksums used by the wire formats.
#include <cstdint>
#include <span>

namespace zerran::common::crypto {

// FNV-1a, 32 bits (offset basis 0x811C9DC5, prime 0x01000193).
std::uint32_t Fnv1a32(std::span<const std::uint8_t> data);
// The CRC-32 of zlib (IEEE polynomial, reflected).
std::uint32_t Crc32(std::span<const std::uint8_t> data);

}  // namespace zerran::common::crypto
