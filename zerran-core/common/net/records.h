#pragma once
// Conversions between the configuration records (IPOrDomain, Endpoint, PortList) and the values
// the engine works with. Kept apart from address.h so that the generated headers stay out of the
// data path's includes.
#include "zerran-core/common/net/address.pb.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/common/net/destination.pb.h"
#include "zerran-core/common/net/port.h"
#include "zerran-core/common/net/port.pb.h"

namespace zerran::common::net {

namespace pb = ::zerran::core::common::net;

// An IP fills `ip` with its 4 or 16 bytes, a domain fills `domain`. An absent address is a
// programming error ("Unknown Address type.").
pb::IPOrDomain NewIPOrDomain(const Address& address);
// `domain` gives a domain, `ip` an IP (see IPAddress); no record gives an absent address. A record
// with neither set is logged as "Common|Net: Invalid address." and gives an absent address.
Address AsAddress(const pb::IPOrDomain* record);
// Network, address (AsAddress) and the port cut to 16 bits.
Destination AsDestination(const pb::Endpoint& endpoint);

MemoryPortRange PortRangeFromProto(const pb::PortRange& range);
MemoryPortList PortListFromProto(const pb::PortList& list);

}  // namespace zerran::common::net
