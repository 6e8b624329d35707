/*
 * Computes two 32-bit checksums over a byte span, one by a plain loop and one through zlib.
 */
#include "zerran-core/common/crypto/checksum.h"

#include <zlib.h>

namespace zerran::common::crypto {

std::uint32_t Fnv1a32(std::span<const std::uint8_t> data) {
  std::uint32_t h = 0x811C9DC5u;
  for (std::uint8_t b : data) {
    // The XOR must come before the multiply; the other order is FNV-1, with different values.
    h ^= b;
    h *= 0x01000193u;
  }
  return h;
}

std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  uLong c = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt per call.
  while (!data.empty()) {
    const std::size_t n = data.size() > 0x40000000u ? 0x40000000u : data.size();
    c = crc32(c, data.data(), static_cast<uInt>(n));
    data = data.subspan(n);
  }
  return static_cast<std::uint32_t>(c);
}

}  // namespace zerran::common::crypto
