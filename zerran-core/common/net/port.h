#pragma once
// Ports and port ranges as the engine uses them; the configuration records (PortRange, PortList)
// become these through PortListFromProto (records.h).
#include <cstdint>
#include <string_view>
#include <vector>

#include "zerran-core/common/errors/errors.h"

namespace zerran::common::net {

// Its text form is the decimal number, as for any integer.
using Port = std::uint16_t;

// Decimal digits only; fails with "invalid port range: " + the text when it is not a number, or
// + the number when that is above 65535.
Result<Port> PortFromString(std::string_view text);

// Both ends included.
struct MemoryPortRange {
  Port from = 0;
  Port to = 0;

  bool Contains(Port port) const { return from <= port && port <= to; }
  friend bool operator==(const MemoryPortRange&, const MemoryPortRange&) = default;
};

struct MemoryPortList {
  std::vector<MemoryPortRange> ranges;

  // Whether any range holds the port; an empty list holds none.
  bool Contains(Port port) const;
};

}  // namespace zerran::common::net
