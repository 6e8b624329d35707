/*
 * Turns a Basic authorization header value into a username and password. ParseBasicAuth strips the
 * scheme, has DecodeStdBase64 decode the rest and splits the result at its first colon; a failure
 * at any step yields no value.
 */
#include "zerran-core/proxy/http/basic_auth.h"

#include <array>
#include <cstdint>

namespace zerran::proxy::http {
namespace {

// Cannot clash with a decoded value, since those run from 0 to 63.
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> kDecode = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kInvalid);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}();

}  // namespace

std::optional<std::string> DecodeStdBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int pad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding only at the end of the last group, at most two characters.
      if (c == '=' && last && j >= 2) {
        if (j == 2 && text[i + 3] != '=') return std::nullopt;
        ++pad;
        group <<= 6;
        continue;
      }
      if (pad > 0) return std::nullopt;
      const std::uint8_t v = kDecode[static_cast<unsigned char>(c)];
      if (v == kInvalid) return std::nullopt;
      group = (group << 6) | v;
    }
    // Each padding character drops one output byte. "TQ==" holds the values 19 and 16, so group >>
    // 16 is 77, the letter M, and nothing more is written.
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xff));
  }
  return out;
}

std::optional<Credentials> ParseBasicAuth(std::string_view header_value) {
  constexpr std::string_view prefix = "Basic ";
  if (!header_value.starts_with(prefix)) return std::nullopt;
  auto decoded = DecodeStdBase64(header_value.substr(prefix.size()));
  if (!decoded) return std::nullopt;
  const std::size_t colon = decoded->find(':');
  // Either side of the colon may be empty, and later colons belong to the password: "a:b:c" gives
  // "a" and "b:c".
  if (colon == std::string::npos) return std::nullopt;
  return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace zerran::proxy::http
