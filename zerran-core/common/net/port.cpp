/*
 * Parses a port strictly from decimal text, and tests a port against a list of ranges, stopping at
 * the first that holds it.
 */
#include "zerran-core/common/net/port.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "zerran-core/common/net/errors.h"

namespace zerran::common::net {

Result<Port> PortFromString(std::string_view text) {
  // from_chars also rejects signs and spaces, like a strict unsigned decimal parse should.
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Leftover characters fail here, as in "80x", and so does a number too big for 32 bits; 65536
  // still fits value and is refused by the range check below.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    return unexpected(NewError("invalid port range: ", text));
  }
  if (value > std::numeric_limits<Port>::max()) return unexpected(NewError("invalid port range: ", value));
  return static_cast<Port>(value);
}

bool MemoryPortList::Contains(Port port) const {
  return std::any_of(ranges.begin(), ranges.end(), [port](const MemoryPortRange& r) { return r.Contains(port); });
}

}  // namespace zerran::common::net
