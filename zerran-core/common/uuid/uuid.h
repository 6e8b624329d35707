#pragma once
// UUID: 16 bytes with the usual text form (lower-case hex in groups of 8-4-4-4-12 joined by "-").
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zerran-core/common/errors/errors.h"

namespace zerran::common::uuid {

class UUID {
 public:
  UUID() = default;
  explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }
  std::span<const std::uint8_t, 16> Span() const { return bytes_; }
  std::string String() const;
  bool Equals(const UUID& other) const { return bytes_ == other.bytes_; }

  friend bool operator==(const UUID&, const UUID&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// Accepts the dashed form and the 32 plain digits, in either case; a dash is optional before each
// group and anything after the fifth group is ignored. Fails with "invalid UUID: " + text when it
// is too short, or with the hexadecimal decoder's error for a character that is not a digit.
Result<UUID> ParseString(std::string_view text);
// Random bytes from the secure source; no version bits are set.
UUID New();

}  // namespace zerran::common::uuid
