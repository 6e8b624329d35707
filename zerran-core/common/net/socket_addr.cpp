/*
 * Turns Asio endpoints into destinations and resolves "host:port" text into a UDP endpoint.
 * ResolveUDPAddr checks the network name, splits the text, settles the port and only then looks at
 * the host, so a bad port fails before any host lookup. A literal host is answered directly; other
 * names go through LookupIP, and their answers are filtered by family before one is picked. Both
 * routes turn IPv4-mapped addresses into IPv4 before the family check.
 */
#include "zerran-core/common/net/socket_addr.h"

#include <netdb.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "zerran-core/common/net/system.h"

namespace zerran::common::net {
namespace {

namespace ip = boost::asio::ip;

Address FromAsio(const ip::address& a) {
  if (a.is_v4()) return Address(a.to_v4().to_bytes());
  return Address(a.to_v6().to_bytes());  // a mapped IPv4 address becomes IPv4 here
}

std::string SocketName(std::string path) {
  // Linux marks an abstract socket name with a leading zero byte; only that byte is replaced, so
  // "\0foo" becomes "@foo".
  if (!path.empty() && path.front() == '\0') path.front() = '@';
  return path;
}

Error PlatformError(std::string text) { return Error({}, std::move(text)); }

Result<ip::port_type> LookupPort(std::string_view network, std::string_view service) {
  if (service.empty()) return ip::port_type{0};
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(service.data(), service.data() + service.size(), value);
  // Reaching the end means the text was all digits. from_chars also consumes every digit on
  // overflow, so "70000" and "99999999999" both fail as invalid ports, while "domain" or "80a"
  // stops early and is tried as a service name.
  if (end == service.data() + service.size()) {
    if (ec != std::errc{} || value > 65535) {
      return unexpected(PlatformError(serial::Concat("address ", service, ": invalid port")));
    }
    return static_cast<ip::port_type>(value);
  }
  const std::string name(service);
  servent entry{};
  servent* found = nullptr;
  // The reentrant lookup stores the entry's strings here rather than in static storage shared
  // between threads.
  std::array<char, 1024> scratch{};
  if (getservbyname_r(name.c_str(), "udp", &entry, scratch.data(), scratch.size(), &found) == 0 &&
      found != nullptr) {
    // s_port is in network byte order.
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  }
  return unexpected(PlatformError(serial::Concat("lookup ", network, "/", service, ": unknown port")));
}

bool Suits(std::string_view network, const ip::address& a) {
  if (network == "udp4") return a.is_v4();
  if (network == "udp6") return a.is_v6();
  return true;
}

ip::address Normalise(ip::address a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

Destination DestinationFromAddr(const ip::tcp::endpoint& addr) {
  return TCPDestination(FromAsio(addr.address()), addr.port());
}

Destination DestinationFromAddr(const ip::udp::endpoint& addr) {
  return UDPDestination(FromAsio(addr.address()), addr.port());
}

Destination DestinationFromAddr(const boost::asio::local::stream_protocol::endpoint& addr) {
  return UnixDestination(DomainAddress(SocketName(addr.path())));
}

Destination DestinationFromAddr(const boost::asio::local::datagram_protocol::endpoint& addr) {
  return UnixDestination(DomainAddress(SocketName(addr.path())));
}

Result<ip::udp::endpoint> ResolveUDPAddr(std::string_view network, std::string_view address) {
  if (network != "udp" && network != "udp4" && network != "udp6") {
    return unexpected(PlatformError(serial::Concat("unknown network ", network)));
  }
  auto split = SplitHostPort(address);
  if (!split) return unexpected(std::move(split.error()));
  auto port = LookupPort(network, split->port);
  if (!port) return unexpected(std::move(port.error()));

  const std::string& host = split->host;
  if (host.empty()) {
    // Only "udp6" gets the IPv6 wildcard; plain "udp" with an empty host binds to the IPv4 one,
    // 0.0.0.0.
    if (network == "udp6") return ip::udp::endpoint(ip::address_v6::any(), *port);
    return ip::udp::endpoint(ip::address_v4::any(), *port);
  }
  auto no_suitable = [&] {
    return unexpected(PlatformError(serial::Concat("address ", host, ": no suitable address found")));
  };

  boost::system::error_code ec;
  const ip::address literal = ip::make_address(host, ec);  // also takes an IPv6 zone
  if (!ec) {
    const ip::address a = Normalise(literal);
    if (!Suits(network, a)) return no_suitable();
    return ip::udp::endpoint(a, *port);
  }

  auto ips = LookupIP(host);
  if (!ips) return unexpected(std::move(ips.error()));
  std::vector<ip::address> found;
  for (const IP& b : *ips) {
    ip::address a;
    if (b.size() == 4) {
      a = ip::address_v4(std::array<unsigned char, 4>{b[0], b[1], b[2], b[3]});
    } else {
      // LookupIP returns only 4-byte or 16-byte answers, so this copy fills the array exactly.
      std::array<unsigned char, 16> v6;
      std::copy(b.begin(), b.end(), v6.begin());
      a = Normalise(ip::address_v6(v6));
    }
    if (Suits(network, a)) found.push_back(a);
  }
  if (found.empty()) return no_suitable();
  // For the plain network, brackets in the text ask for IPv6; otherwise IPv4 is preferred.
  const bool want6 = address.find('[') != std::string_view::npos;
  // With "udp4" or "udp6" the list holds a single family, so the search and the fallback both give
  // its first entry.
  auto preferred = std::find_if(found.begin(), found.end(), [&](const ip::address& a) { return a.is_v6() == want6; });
  return ip::udp::endpoint(preferred != found.end() ? *preferred : found.front(), *port);
}

}  // namespace zerran::common::net
