/*
 * Converts UUIDs between 16 raw bytes and their hexadecimal text, and makes random ones. Writing
 * and parsing share one table of group sizes, which fixes where dashes are put and where they are
 * accepted.
 */
#include "zerran-core/common/uuid/uuid.h"

#include "zerran-core/common/dice/dice.h"
#include "zerran-core/common/uuid/errors.h"

namespace zerran::common::uuid {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr int kGroups[] = {4, 2, 2, 2, 6};  // bytes per group

// Returns -1 for a character that is no hexadecimal digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string UUID::String() const {
  std::string out;
  // 32 digits and 4 dashes.
  out.reserve(36);
  std::size_t i = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) out.push_back('-');
    for (int k = 0; k < kGroups[g]; ++k, ++i) {
      // High half first: 0xa7 gives 'a' and then '7'.
      out.push_back(kHex[bytes_[i] >> 4]);
      out.push_back(kHex[bytes_[i] & 0x0f]);
    }
  }
  return out;
}

Result<UUID> ParseString(std::string_view text) {
  if (text.size() < 32) return unexpected(NewError("invalid UUID: ", text));
  std::array<std::uint8_t, 16> bytes{};
  std::size_t pos = 0;
  std::size_t out = 0;
  for (const int group : kGroups) {
    // Skips one dash at most, so a second in a row fails as a bad digit.
    if (pos < text.size() && text[pos] == '-') ++pos;
    // Checked before decoding: dashes shorten what is left, and a short text must not be read past.
    if (text.size() - pos < static_cast<std::size_t>(group) * 2) {
      // A 32-character text with four dashes passes the first check but has only 28 digits; the
      // last group then finds 8 of its 12 and fails here.
      return unexpected(NewError("invalid UUID: ", text));
    }
    for (int k = 0; k < group; ++k, ++out) {
      const char hi = text[pos++];
      const char lo = text[pos++];
      const int h = HexValue(hi);
      const int l = HexValue(lo);
      if (h < 0 || l < 0) {
        const char bad = h < 0 ? hi : lo;
        return unexpected(NewError("invalid hexadecimal byte: '", std::string(1, bad), "'"));
      }
      bytes[out] = static_cast<std::uint8_t>(h << 4 | l);
    }
  }
  return UUID(bytes);
}

UUID New() {
  std::array<std::uint8_t, 16> bytes;
  dice::FillSecure(bytes);
  return UUID(bytes);
}

}  // namespace zerran::common::uuid
