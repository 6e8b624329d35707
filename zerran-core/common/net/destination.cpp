/*
 * Prints destinations and parses them from text with the same tcp, udp and unix prefixes. String
 * puts the prefix before NetAddr; ParseDestination strips it, splits host from port and fills in a
 * default for whichever is empty.
 */
#include "zerran-core/common/net/destination.h"

#include "zerran-core/common/net/system.h"

namespace zerran::common::net {

std::string Destination::NetAddr() const {
  switch (network) {
    case Network::TCP:
    case Network::UDP: return serial::Concat(address.String(), ":", port);
    case Network::UNIX: return address.String();
    default: return {};
  }
}

std::string Destination::String() const {
  std::string_view prefix = "unknown:";
  switch (network) {
    case Network::TCP: prefix = "tcp:"; break;
    case Network::UDP: prefix = "udp:"; break;
    case Network::UNIX: prefix = "unix:"; break;
    default: break;
  }
  return serial::Concat(prefix, NetAddr());
}

Result<Destination> ParseDestination(std::string_view text) {
  Destination d;
  if (text.starts_with("tcp:")) {
    d.network = Network::TCP;
    text.remove_prefix(4);
  } else if (text.starts_with("udp:")) {
    d.network = Network::UDP;
    text.remove_prefix(4);
  } else if (text.starts_with("unix:")) {
    // Returned before the split, since a path has no port and may itself contain colons.
    return UnixDestination(DomainAddress(std::string(text.substr(5))));
  }

  // For "tcp::80" the text is now ":80", which gives AnyIP and port 80.
  auto split = SplitHostPort(text);
  if (!split) return unexpected(std::move(split.error()));
  d.address = split->host.empty() ? AnyIP : ParseAddress(split->host);
  if (!split->port.empty()) {
    auto port = PortFromString(split->port);
    if (!port) return unexpected(std::move(port.error()));
    d.port = *port;
  }
  return d;
}

}  // namespace zerran::common::net
