/*
 * Checks the lower-level helpers for host text, IP bytes, masks, name lookup and the question
 * whether a destination leads back to a local listener. Text helpers are held to exact results and
 * exact error texts, so a change in wording or in the order of their checks shows up here. Lookups
 * keep to literals, loopback names and service names, but they still rely on the machine knowing
 * "localhost" and the "domain" service.
 */
#include "zerran-core/common/net/system.h"

#include <gtest/gtest.h>

#include "zerran-core/common/net/socket_addr.h"

namespace zerran::common::net {
namespace {

// The split is purely textual. Brackets are removed, a zone is kept, host or port may be empty,
// and the port may be a name: checking it is left to the caller.
TEST(SplitHostPort, Splits) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"example.com:80", "example.com", "80"},
      {"[::1]:443", "::1", "443"},
      {"[fe80::1%lo]:53", "fe80::1%lo", "53"},
      {":80", "", "80"},
      {"host:", "host", ""},
      {"[]:1", "", "1"},
      {"host:http", "host", "http"},
  };
  for (const auto& [text, host, port] : cases) {
    SCOPED_TRACE(text);
    const auto hp = SplitHostPort(text);
    ASSERT_TRUE(hp.has_value()) << hp.error().Text();
    EXPECT_EQ(hp->host, host);
    EXPECT_EQ(hp->port, port);
  }
}

// A closing bracket must be followed directly by the last colon. In "[::1]80:" an 8 follows
// instead, which counts as a missing port, and "[a]b[:80" fails the same way before its stray
// bracket is noticed. Empty input has no address to quote, so its message lacks the "address"
// part.
TEST(SplitHostPort, Rejects) {
  const std::pair<const char*, const char*> cases[] = {
      {"example.com", "address example.com: missing port in address"},
      {"", "missing port in address"},
      {"::1", "address ::1: too many colons in address"},
      {"1:2:3", "address 1:2:3: too many colons in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[::1]80:", "address [::1]80:: missing port in address"},
      {"[::1]:80:90", "address [::1]:80:90: too many colons in address"},
      {"[::1:80", "address [::1:80: missing ']' in address"},
      {"a[b:80", "address a[b:80: unexpected '[' in address"},
      {"[a]b[:80", "address [a]b[:80: missing port in address"},
      {"[a[b]:80", "address [a[b]:80: unexpected '[' in address"},
      {"a]b:80", "address a]b:80: unexpected ']' in address"},
      {"[a]:8]0", "address [a]:8]0: unexpected ']' in address"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto hp = SplitHostPort(text);
    ASSERT_FALSE(hp.has_value());
    EXPECT_EQ(hp.error().Text(), error);
  }
}

// The result has 16 bytes even for IPv4, which comes in mapped form, unlike the 4 bytes that
// Address::IP() gives.
TEST(ParseIP, Literals) {
  EXPECT_EQ(ParseIP("1.2.3.4"), (IP{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}));
  EXPECT_EQ(ParseIP("::1"), (IP{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // Unlike ParseAddress, this neither trims spaces nor removes brackets. Failure is an empty IP,
  // so callers have to test for that.
  for (const char* text : {"", "fe80::1%lo", "1.2.3.256", "[::1]", " 1.2.3.4", "example.com",
                           "1111:2222:3333:4444:5555:6666:7777:8888:9999:aaaa:bbbb"}) {
    EXPECT_TRUE(ParseIP(text).empty()) << text;
  }
}

// Bits are filled from the top: 13 is 8 + 5, giving one full byte and then 11111000, or 0xf8; 65
// is 8 full bytes and one bit, 0x80. Bad arguments give an empty mask, which is not the same as
// the four zero bytes of a /0 mask.
TEST(CIDRMask, Table) {
  const std::tuple<int, int, IPMask> cases[] = {
      {24, 32, {0xff, 0xff, 0xff, 0}},
      {0, 32, {0, 0, 0, 0}},
      {32, 32, {0xff, 0xff, 0xff, 0xff}},
      {13, 32, {0xff, 0xf8, 0, 0}},
      {65, 128, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {33, 32, {}},
      {-1, 32, {}},
      {8, 64, {}},
  };
  for (const auto& [ones, bits, want] : cases) EXPECT_EQ(CIDRMask(ones, bits), want) << ones << "/" << bits;
}

TEST(ReachesListener, LoopbackAndWildcardMeanEveryLocalAddress) {
  const auto tcp = [](std::string_view host, Port port) { return TCPDestination(ParseAddress(host), port); };
  struct Case {
    Destination dest;
    std::string_view listen;
    Port port;
    bool want;
  };
  const Case cases[] = {
      {tcp("127.0.0.1", 8080), "127.0.0.1", 8080, true},
      {tcp("127.0.0.2", 8080), "127.0.0.1", 8080, true},
      {tcp("localhost", 8080), "127.0.0.1", 8080, true},
      {tcp("LocalHost.", 8080), "0.0.0.0", 8080, true},
      {tcp("0.0.0.0", 8080), "0.0.0.0", 8080, true},
      {tcp("::1", 8080), "::", 8080, true},
      {tcp("127.0.0.1", 8080), "::1", 8080, true},
      {tcp("127.0.0.1", 8081), "127.0.0.1", 8080, false},
      {tcp("192.0.2.1", 8080), "0.0.0.0", 8080, false},  // documentation range: on no interface here
      {tcp("example.com", 8080), "0.0.0.0", 8080, false},
      {tcp("localhost.example.com", 8080), "127.0.0.1", 8080, false},
      {tcp("127.0.0.1", 8080), "192.0.2.1", 8080, false},  // a specific address is reached only by itself
      {tcp("192.0.2.1", 8080), "192.0.2.1", 8080, true},
      {UDPDestination(LocalHostIP, 8080), "127.0.0.1", 8080, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReachesListener(c.dest, ParseAddress(c.listen), c.port), c.want) << c.dest.String() << " to " << c.listen;
  }
}

TEST(LookupIP, LoopbackNamesAndLiterals) {
  const auto literal = LookupIP("127.0.0.1");
  ASSERT_TRUE(literal.has_value()) << literal.error().Text();
  // An IPv4 literal comes back as 4 bytes, not in the 16-byte form of ParseIP.
  EXPECT_EQ(*literal, std::vector<IP>{IP({127, 0, 0, 1})});

  const auto v6 = LookupIP("::1");
  ASSERT_TRUE(v6.has_value()) << v6.error().Text();
  EXPECT_EQ(*v6, std::vector<IP>{LocalHostIPv6.IP()});

  const auto local = LookupIP("localhost");
  ASSERT_TRUE(local.has_value()) << local.error().Text();
  // Checks for membership only, since the name may also resolve to ::1 and the order can vary.
  EXPECT_NE(std::find(local->begin(), local->end(), IP({127, 0, 0, 1})), local->end());

  const auto empty = LookupIP("");
  ASSERT_FALSE(empty.has_value());
  // The empty name sits between "lookup " and the colon, hence the odd space.
  EXPECT_EQ(empty.error().Text(), "lookup : no such host");
}

// The network name limits the family: "udp4" and "udp6" accept one each, "udp" both. An empty host
// gives the wildcard address, IPv6 for "udp6" and IPv4 for "udp", and an empty port gives 0. For
// "localhost" under "udp" the IPv4 loopback address is expected even if the name has an IPv6 one
// too.
TEST(ResolveUDPAddr, Table) {
  namespace ip = boost::asio::ip;
  const std::tuple<const char*, const char*, ip::udp::endpoint> ok[] = {
      {"udp", "127.0.0.1:53", {ip::make_address("127.0.0.1"), 53}},
      {"udp6", "[::1]:5353", {ip::make_address("::1"), 5353}},
      {"udp4", "[::ffff:127.0.0.1]:1", {ip::make_address("127.0.0.1"), 1}},
      {"udp", ":53", {ip::address_v4::any(), 53}},
      {"udp6", ":53", {ip::address_v6::any(), 53}},
      {"udp", "127.0.0.1:domain", {ip::make_address("127.0.0.1"), 53}},
      {"udp", "localhost:", {ip::make_address("127.0.0.1"), 0}},
  };
  for (const auto& [network, address, want] : ok) {
    SCOPED_TRACE(address);
    const auto ep = ResolveUDPAddr(network, address);
    ASSERT_TRUE(ep.has_value()) << ep.error().Text();
    EXPECT_EQ(*ep, want);
  }
  // A number that is too large and an unknown service name fail with different texts. The family
  // is checked after parsing, so "[::1]:53" is well formed but has no address that suits "udp4".
  // Split errors are passed on unchanged, as the last row shows.
  const std::tuple<const char*, const char*, const char*> bad[] = {
      {"tcp", "127.0.0.1:53", "unknown network tcp"},
      {"udp4", "[::1]:53", "address ::1: no suitable address found"},
      {"udp6", "127.0.0.1:53", "address 127.0.0.1: no suitable address found"},
      {"udp", "127.0.0.1:70000", "address 70000: invalid port"},
      {"udp", "127.0.0.1:no-such-service", "lookup udp/no-such-service: unknown port"},
      {"udp", "127.0.0.1", "address 127.0.0.1: missing port in address"},
  };
  for (const auto& [network, address, error] : bad) {
    SCOPED_TRACE(address);
    const auto ep = ResolveUDPAddr(network, address);
    ASSERT_FALSE(ep.has_value());
    EXPECT_EQ(ep.error().Text(), error);
  }
}

}  // namespace
}  // namespace zerran::common::net
