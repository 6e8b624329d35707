#pragma once
// The transport network of a destination. Values match the "zerran.core.common.net" Network
// enumeration of the configuration records.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zerran::common::net {

enum class Network : std::int32_t { Unknown = 0, RawTCP = 1, TCP = 2, UDP = 3, UNIX = 4 };

inline constexpr std::array<std::pair<Network, std::string_view>, 5> kNetworkNames{{
    {Network::Unknown, "Unknown"},
    {Network::RawTCP, "RawTCP"},
    {Network::TCP, "TCP"},
    {Network::UDP, "UDP"},
    {Network::UNIX, "UNIX"},
}};

// The enumerator name ("TCP"); a value outside the table prints as its number.
std::string String(Network n);
// The enumerator of a name ("UDP"), if it is one.
std::optional<Network> NetworkFromName(std::string_view name);
// The platform word: "tcp", "udp", "unix", and "unknown" for everything else (RawTCP too).
std::string_view SystemString(Network n);

// Whether a list of networks (a handler's, a rule's) holds this one.
inline bool Has(std::span<const Network> list, Network n) { return std::ranges::find(list, n) != list.end(); }

inline std::ostream& operator<<(std::ostream& os, Network n) { return os << String(n); }

}  // namespace zerran::common::net
