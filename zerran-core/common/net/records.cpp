/*
 * Converts configuration records to engine addresses, destinations and ports, and writes addresses
 * back into records; the endpoint and port-list conversions are built from the smaller ones here.
 */
#include "zerran-core/common/net/records.h"

#include "zerran-core/common/net/errors.h"
#include "zerran-core/common/net/fatal.h"

namespace zerran::common::net {

pb::IPOrDomain NewIPOrDomain(const Address& address) {
  pb::IPOrDomain record;
  const AddressFamily family = address.Family();
  if (family.IsIP()) {
    const auto b = address.IPBytes();
    record.set_ip(b.data(), b.size());
  } else if (family.IsDomain()) {
    record.set_domain(address.Domain());
  } else {
    detail::Fatal("Unknown Address type.");
  }
  return record;
}

Address AsAddress(const pb::IPOrDomain* record) {
  // No record at all is an ordinary case and returns quietly; only a record with neither field set
  // reaches the log line below.
  if (record == nullptr) return {};
  switch (record->address_case()) {
    case pb::IPOrDomain::kDomain: return DomainAddress(record->domain());
    case pb::IPOrDomain::kIp: {
      const std::string& ip = record->ip();
      return IPAddress({reinterpret_cast<const std::uint8_t*>(ip.data()), ip.size()});
    }
    default: break;
  }
  // A record from a configuration file can be empty; that must not bring the engine down.
  NewError("Common|Net: Invalid address.").AtError().WriteToLog();
  return {};
}

Destination AsDestination(const pb::Endpoint& endpoint) {
  // The has_address test matters: protobuf's getter returns an empty default record for an unset
  // field, which AsAddress would log as invalid instead of treating as absent.
  return {
      AsAddress(endpoint.has_address() ? &endpoint.address() : nullptr),
      static_cast<Port>(endpoint.port()),
      static_cast<Network>(endpoint.network()),
  };
}

MemoryPortRange PortRangeFromProto(const pb::PortRange& range) {
  // Both ends are cut to 16 bits, so 65616 becomes 80.
  return {static_cast<Port>(range.from()), static_cast<Port>(range.to())};
}

MemoryPortList PortListFromProto(const pb::PortList& list) {
  MemoryPortList out;
  out.ranges.reserve(list.range_size());
  for (const auto& r : list.range()) out.ranges.push_back(PortRangeFromProto(r));
  return out;
}

}  // namespace zerran::common::net
