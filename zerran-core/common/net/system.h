#pragma once
// The platform's address helpers, gathered here so that the rest of the engine calls them through
// one place and gets the same texts and errors everywhere.
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/destination.h"

namespace zerran::common::net {

using IPMask = std::vector<std::uint8_t>;

// An IPv4 (dotted decimal) or IPv6 literal; IPv4 comes back in its 16-byte mapped form. Empty when
// the text is not a literal; a zone ("%eth0") makes it not a literal.
IP ParseIP(std::string_view text);

struct HostPort {
  std::string host;
  std::string port;
};
// Splits "host:port", "[ipv6]:port" or "[ipv6%zone]:port" at the last colon. Failures read
// "address <text>: missing port in address", "... too many colons in address",
// "... missing ']' in address", "... unexpected '[' in address", "... unexpected ']' in address".
Result<HostPort> SplitHostPort(std::string_view hostport);

// Asks the system resolver (blocking); IPv4 answers are 4 bytes, IPv6 answers 16, in the
// resolver's order without repeats. An unknown name fails with "lookup <host>: no such host".
Result<std::vector<IP>> LookupIP(std::string_view host);

// Whether a connection to the address stays on this machine: the loopback ranges, the unspecified
// addresses, the name "localhost", and the addresses of this machine's interfaces.
bool IsLocalAddress(const Address& address);

// Whether a TCP connection to `dest` reaches a socket listening on `address` and `port`. A
// loopback or unspecified listening address is reached through any local address.
bool ReachesListener(const Destination& dest, const Address& address, Port port);

// The mask of `ones` leading one bits out of `bits` (32 or 128); empty for other arguments.
IPMask CIDRMask(int ones, int bits);

}  // namespace zerran::common::net
