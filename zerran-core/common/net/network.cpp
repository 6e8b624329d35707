/*
 * Converts networks to and from text, by the shared name table or a fixed lower-case word, and
 * ties the enumeration to its protobuf counterpart at compile time.
 */
#include "zerran-core/common/net/network.h"

#include "zerran-core/common/net/network.pb.h"

namespace zerran::common::net {

namespace pb = ::zerran::core::common::net;
// A number that drifts from the protobuf enumeration stops the build, so a value keeps its meaning
// when cast between the two.
static_assert(static_cast<int>(Network::Unknown) == pb::Unknown);
static_assert(static_cast<int>(Network::RawTCP) == pb::RawTCP);
static_assert(static_cast<int>(Network::TCP) == pb::TCP);
static_assert(static_cast<int>(Network::UDP) == pb::UDP);
static_assert(static_cast<int>(Network::UNIX) == pb::UNIX);

std::string String(Network n) {
  for (const auto& [value, name] : kNetworkNames) {
    if (value == n) return std::string(name);
  }
  return std::to_string(static_cast<std::int32_t>(n));
}

std::optional<Network> NetworkFromName(std::string_view name) {
  for (const auto& [value, text] : kNetworkNames) {
    // The match is exact, case included: "TCP" is found, "tcp" is not.
    if (text == name) return value;
  }
  return std::nullopt;
}

std::string_view SystemString(Network n) {
  switch (n) {
    case Network::TCP: return "tcp";
    case Network::UDP: return "udp";
    case Network::UNIX: return "unix";
    default: return "unknown";
  }
}

}  // namespace zerran::common::net
