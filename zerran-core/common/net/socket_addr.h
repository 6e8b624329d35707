#pragma once
// Between socket addresses (Asio endpoints) and destinations. Apart from destination.h so that the
// socket headers are only pulled in where sockets are.
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/local/datagram_protocol.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/destination.h"

namespace zerran::common::net {

// A TCP endpoint gives a TCP destination, a UDP endpoint a UDP one (an IPv4-mapped IPv6 address
// becomes IPv4); a local socket gives a UNIX destination whose domain is the socket name (an
// abstract name is written with a leading "@").
Destination DestinationFromAddr(const boost::asio::ip::tcp::endpoint& addr);
Destination DestinationFromAddr(const boost::asio::ip::udp::endpoint& addr);
Destination DestinationFromAddr(const boost::asio::local::stream_protocol::endpoint& addr);
Destination DestinationFromAddr(const boost::asio::local::datagram_protocol::endpoint& addr);

// Resolves "host:port" for network "udp", "udp4" or "udp6". The port may be a number or a service
// name; an empty host is the unspecified address of the family. A name resolves through LookupIP:
// "udp4" takes its first IPv4 answer, "udp6" its first IPv6 answer, "udp" the first IPv4 answer
// (the first IPv6 one when the text has brackets) or else the first answer. Blocking.
// Failures: "unknown network <network>", the split errors, "address <port>: invalid port",
// "lookup <network>/<port>: unknown port", "address <host>: no suitable address found" and the
// lookup errors.
Result<boost::asio::ip::udp::endpoint> ResolveUDPAddr(std::string_view network, std::string_view address);

}  // namespace zerran::common::net
