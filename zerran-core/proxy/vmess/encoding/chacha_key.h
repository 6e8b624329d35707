#pragma once
// GenerateChacha20Poly1305Key: widens a 16-byte body key to the 32 bytes ChaCha20-Poly1305 needs,
// as MD5(key) followed by MD5 of that digest.
#include <array>
#include <cstdint>
#include <span>

namespace zerran::proxy::vmess::encoding {

std::array<std::uint8_t, 32> GenerateChacha20Poly1305Key(std::span<const std::uint8_t> b);

}  // namespace zerran::proxy::vmess::encoding
