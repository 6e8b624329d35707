#pragma once
// The small value shapes the configuration sections are built from: string lists, addresses,
// networks and ports, each read from its JSON forms and built into its typed record.
#include <optional>
#include <string>
#include <vector>

#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/address.pb.h"
#include "zerran-core/common/net/network.h"
#include "zerran-core/common/net/port.pb.h"
#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::infra::conf::cfgcommon {

namespace pb = ::zerran::core::common::net;

// An array of strings, or one string split at every ",".
struct StringList {
  std::vector<std::string> items;
};
Result<void> Decode(const Json& j, StringList& out);

struct Address {
  common::net::Address address;
  pb::IPOrDomain Build() const;
};
Result<void> Decode(const Json& j, Address& out);

// "tcp", "udp", "unix" in any case; anything else is Unknown.
struct Network {
  common::net::Network value = common::net::Network::Unknown;
};
Result<void> Decode(const Json& j, Network& out);

struct NetworkList {
  std::vector<common::net::Network> items;
};
Result<void> Decode(const Json& j, NetworkList& out);
// An absent list is [TCP].
std::vector<common::net::Network> BuildNetworks(const std::optional<NetworkList>& list);

// A number, or "from-to" / "port" text, optionally "env:NAME" naming a variable holding it.
struct PortRange {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  pb::PortRange Build() const;
};
Result<void> Decode(const Json& j, PortRange& out);

// A number (0 adds nothing), or comma-separated ports and ranges.
struct PortList {
  std::vector<PortRange> ranges;
  pb::PortList Build() const;
};
Result<void> Decode(const Json& j, PortList& out);

}  // namespace zerran::infra::conf::cfgcommon
