/*
 * Checks how a network, an address and a port come together in a Destination, whether parsed from
 * text or taken from a socket endpoint, and how it prints. The address part follows the rules of
 * ParseAddress, so a mapped IPv4 address ends up as plain IPv4 by either route. Text and value
 * don't always round-trip: a Destination with an unknown network prints as "unknown:" and drops
 * its address and port.
 */
#include "zerran-core/common/net/destination.h"

#include <gtest/gtest.h>

#include "zerran-core/common/net/socket_addr.h"

namespace zerran::common::net {
namespace {

// The last field is what String() gives back, which may differ from the input: "tcp:example.com:"
// returns with port 0 written out.
struct DestinationCase {
  std::string text;
  Network network;
  Address address;
  Port port;
  std::string string;
};

// A known prefix sets the network and the rest is split into host and port. Without a prefix the
// network stays Unknown, an empty host means AnyIP and an empty port means 0. White space around
// the host is dropped.
TEST(ParseDestination, Accepts) {
  const DestinationCase cases[] = {
      {"tcp:127.0.0.1:80", Network::TCP, LocalHostIP, 80, "tcp:127.0.0.1:80"},
      {":53", Network::Unknown, AnyIP, 53, "unknown:"},
      {"udp:[2001:db8::1]:53", Network::UDP, ParseAddress("2001:db8::1"), 53, "udp:[2001:db8::1]:53"},
      {"udp:[::ffff:10.0.0.1]:53", Network::UDP, ParseAddress("10.0.0.1"), 53, "udp:10.0.0.1:53"},
      {"tcp:example.com:", Network::TCP, DomainAddress("example.com"), 0, "tcp:example.com:0"},
      {"tcp: Example.com :443", Network::TCP, DomainAddress("Example.com"), 443, "tcp:Example.com:443"},
      {"1.2.3.4:65535", Network::Unknown, ParseAddress("1.2.3.4"), 65535, "unknown:"},
      {"unix:/run/zerran.sock", Network::UNIX, DomainAddress("/run/zerran.sock"), 0, "unix:/run/zerran.sock"},
      // The path is taken as it is, colons and all.
      {"unix:@abstract:1", Network::UNIX, DomainAddress("@abstract:1"), 0, "unix:@abstract:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto d = ParseDestination(c.text);
    ASSERT_TRUE(d.has_value()) << d.error().Text();
    EXPECT_EQ(d->network, c.network);
    EXPECT_EQ(d->address, c.address);
    EXPECT_EQ(d->port, c.port);
    EXPECT_EQ(d->String(), c.string);
  }
}

// Port errors carry the "common/net" path, while errors from splitting host and port come through
// without it and quote the text left after the prefix. In "udp:2001:db8::1:53" that is
// "2001:db8::1:53", whose host has colons but no brackets.
TEST(ParseDestination, Rejects) {
  const std::pair<const char*, const char*> cases[] = {
      {"tcp:127.0.0.1:70000", "common/net: invalid port range: 70000"},
      {"tcp:127.0.0.1:http", "common/net: invalid port range: http"},
      {"udp:1.2.3.4:-1", "common/net: invalid port range: -1"},
      {"tcp:127.0.0.1", "address 127.0.0.1: missing port in address"},
      {"udp:2001:db8::1:53", "address 2001:db8::1:53: too many colons in address"},
      {"tcp:[::1]", "address [::1]: missing port in address"},
      {"", "missing port in address"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto d = ParseDestination(text);
    // error() may be read only when there is no value, so the test has to stop here otherwise.
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().Text(), error);
  }
}

// For TCP and UDP, NetAddr is String without the network prefix; for a Unix socket it is the bare
// path, with no port. Validity is a separate question: the RawTCP row is valid and still has an
// empty NetAddr.
TEST(Destination, TextForms) {
  struct Case {
    Destination d;
    bool valid;
    std::string net_addr;
    std::string string;
  };
  const Case cases[] = {
      {TCPDestination(LocalHostIP, 80), true, "127.0.0.1:80", "tcp:127.0.0.1:80"},
      {UDPDestination(LocalHostIPv6, 53), true, "[::1]:53", "udp:[::1]:53"},
      {TCPDestination(DomainAddress("example.com"), 443), true, "example.com:443", "tcp:example.com:443"},
      {UnixDestination(DomainAddress("/tmp/s")), true, "/tmp/s", "unix:/tmp/s"},
      {Destination{LocalHostIP, 80, Network::Unknown}, false, "", "unknown:"},
      {Destination{}, false, "", "unknown:"},
      // Only Unknown is invalid; RawTCP has no text form of its own.
      {Destination{LocalHostIP, 80, Network::RawTCP}, true, "", "unknown:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.string);
    EXPECT_EQ(c.d.IsValid(), c.valid);
    EXPECT_EQ(c.d.NetAddr(), c.net_addr);
    EXPECT_EQ(c.d.String(), c.string);
  }
  // The port is 0 here as it is after parsing "unix:" text, so both routes can give equal values.
  EXPECT_EQ(UnixDestination(DomainAddress("/tmp/s")).port, 0);
}

// The endpoint's protocol type picks the network. Stream and datagram local sockets both become
// UNIX, so that difference is lost.
TEST(DestinationFromAddr, SocketAddresses) {
  namespace ip = boost::asio::ip;
  EXPECT_EQ(DestinationFromAddr(ip::tcp::endpoint(ip::make_address("127.0.0.1"), 8080)),
            TCPDestination(LocalHostIP, 8080));
  EXPECT_EQ(DestinationFromAddr(ip::udp::endpoint(ip::make_address("::1"), 53)), UDPDestination(LocalHostIPv6, 53));
  // A dual-stack socket reports IPv4 peers in mapped form.
  EXPECT_EQ(DestinationFromAddr(ip::tcp::endpoint(ip::make_address("::ffff:127.0.0.1"), 1)),
            TCPDestination(LocalHostIP, 1));
  EXPECT_EQ(DestinationFromAddr(boost::asio::local::stream_protocol::endpoint("/tmp/zerran.sock")),
            UnixDestination(DomainAddress("/tmp/zerran.sock")));
  // An abstract socket name starts with a zero byte, so the length 4 must be passed or the string
  // would end up empty. The zero byte is shown as "@".
  EXPECT_EQ(DestinationFromAddr(boost::asio::local::datagram_protocol::endpoint(std::string("\0abs", 4))),
            UnixDestination(DomainAddress("@abs")));
}

// String and NetworkFromName are inverses for the five named values. SystemString is not
// reversible, as Unknown and RawTCP share "unknown".
TEST(Network, Names) {
  const std::tuple<Network, const char*, const char*> cases[] = {
      {Network::Unknown, "Unknown", "unknown"}, {Network::RawTCP, "RawTCP", "unknown"},
      {Network::TCP, "TCP", "tcp"},             {Network::UDP, "UDP", "udp"},
      {Network::UNIX, "UNIX", "unix"},
  };
  for (const auto& [n, name, system] : cases) {
    EXPECT_EQ(String(n), name);
    EXPECT_EQ(SystemString(n), system);
    EXPECT_EQ(NetworkFromName(name), n);
  }
  // A value outside the enumeration prints as its number instead of failing.
  EXPECT_EQ(String(static_cast<Network>(9)), "9");
  // Matching is case-sensitive, so the system spelling is not accepted as a name.
  EXPECT_EQ(NetworkFromName("tcp"), std::nullopt);
}

}  // namespace
}  // namespace zerran::common::net
