#pragma once
// Destination: where a connection goes (or comes from): an address, a port and a network.
// A plain value; log lines print it through String ("tcp:1.2.3.4:80").
#include <string>
#include <string_view>
#include <utility>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/network.h"
#include "zerran-core/common/net/port.h"

namespace zerran::common::net {

struct Destination {
  net::Address address;
  net::Port port = 0;
  net::Network network = Network::Unknown;

  // Valid exactly when the network is known.
  bool IsValid() const { return network != Network::Unknown; }
  // "address:port" for TCP and UDP (an IPv6 address keeps its brackets), the path for UNIX,
  // empty otherwise.
  std::string NetAddr() const;
  // The network prefix ("tcp:", "udp:", "unix:", else "unknown:") followed by NetAddr.
  std::string String() const;

  friend bool operator==(const Destination&, const Destination&) = default;
};

inline Destination TCPDestination(Address address, Port port) {
  return {std::move(address), port, Network::TCP};
}
inline Destination UDPDestination(Address address, Port port) {
  return {std::move(address), port, Network::UDP};
}
// The socket path travels as a domain address; the port is 0.
inline Destination UnixDestination(Address address) { return {std::move(address), 0, Network::UNIX}; }

// "[tcp:|udp:]host:port" or "unix:path". An empty host is AnyIP, an empty port 0; without a prefix
// the network stays Unknown. Split and port failures come back as they are.
Result<Destination> ParseDestination(std::string_view text);

}  // namespace zerran::common::net
