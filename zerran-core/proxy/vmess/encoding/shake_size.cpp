/*
 * Masks chunk sizes by XOR with draws from the stream, so encoding and decoding are the same
 * operation. Both ends must make their draws in the same order.
 */
#include "zerran-core/proxy/vmess/encoding/shake_size.h"

namespace zerran::proxy::vmess::encoding {

ShakeSizeParser::ShakeSizeParser(std::span<const std::uint8_t> nonce) { shake_.Write(nonce); }

std::uint16_t ShakeSizeParser::Next() {
  std::uint8_t b[2];
  shake_.Read(b);
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

Result<void> ShakeSizeParser::Encode(std::uint16_t size, std::span<std::uint8_t> out) {
  // Size 0x1234 with draw 0x00FF is sent as 0x12CB.
  const auto masked = static_cast<std::uint16_t>(size ^ Next());
  out[0] = static_cast<std::uint8_t>(masked >> 8);
  out[1] = static_cast<std::uint8_t>(masked);
  return {};
}

Result<std::size_t> ShakeSizeParser::Decode(std::span<const std::uint8_t> in) {
  const auto masked = static_cast<std::uint16_t>(in[0] << 8 | in[1]);
  return static_cast<std::size_t>(masked ^ Next());
}

}  // namespace zerran::proxy::vmess::encoding
