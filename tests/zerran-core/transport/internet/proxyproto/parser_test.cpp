/*
 * Feeds whole, broken and cut-off PROXY protocol headers to Parse and checks its three outcomes: a
 * header with its length, an empty result that asks for more bytes, and an error. Version 1 lines
 * are written out as text, while version 2 headers come from small builders that add the signature
 * and work out the length field. Each input starts at the first byte of the header, and bytes
 * after its end must not count towards the length.
 */
#include "zerran-core/transport/internet/proxyproto/parser.h"

#include <gtest/gtest.h>

namespace zerran::transport::internet::proxyproto {
namespace {

namespace net = common::net;

// A view that owns nothing: the string has to live until Parse returns. A temporary in the same
// expression does.
std::span<const std::uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The length is given because the fifth byte is zero; without it the string would end after four
// bytes.
const std::string kSig("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 header: command byte, family byte, then the block after the length.
std::string V2(std::uint8_t ver_cmd, std::uint8_t fam, const std::string& block) {
  // The length field is two bytes, high byte first, and counts the block alone: a block of 12
  // bytes gives 00 0c. It can express at most 65535.
  std::string h = kSig;
  h += static_cast<char>(ver_cmd);
  h += static_cast<char>(fam);
  h += static_cast<char>(block.size() >> 8);
  h += static_cast<char>(block.size() & 0xff);
  return h + block;
}

// Two IPv4 addresses of 4 bytes, source first, then both ports with the high byte first: 0x1388 is
// 5000 and 0x0050 is 80.
std::string Ip4Block() { return std::string("\xc0\x00\x02\x01\xc6\x33\x64\x02\x13\x88\x00\x50", 12); }

std::string UnixBlock(const std::string& src, const std::string& dst) {
  // Each path sits in a fixed field of 108 bytes filled up with zeros. The replace swaps as many
  // bytes as the path has, so a path of up to 108 bytes leaves the field's size unchanged.
  std::string s(108, '\0'), d(108, '\0');
  s.replace(0, src.size(), src);
  d.replace(0, dst.size(), dst);
  return s + d;
}

net::Destination Tcp(const char* ip, net::Port port) { return net::TCPDestination(net::ParseAddress(ip), port); }

// The length covers the header without the payload that may follow it in the input.
struct Good {
  const char* name;
  std::string input;
  Header want;
  std::size_t length;
};

TEST(ProxyProtocolParser, ValidHeaders) {
  const std::string v1 = "PROXY TCP4 192.0.2.1 198.51.100.2 5000 80\r\n";
  // Two addresses of 16 bytes and two ports make 36 bytes, so the whole header is 16 + 36 = 52.
  std::string ip6(36, '\0');
  ip6[0] = '\x20', ip6[1] = '\x01', ip6[15] = '\x01', ip6[16] = '\x20', ip6[17] = '\x01', ip6[31] = '\x02';
  ip6[32] = '\x13', ip6[33] = '\x88', ip6[34] = '\x01', ip6[35] = '\xbb';
  // An extra record after the addresses: one type byte, a two-byte length of 2 and two bytes of
  // value. It is skipped but counted, 16 + 12 + 5 = 33.
  const std::string tlvs("\x04\x00\x02\xab\xcd", 5);
  // The longest line the protocol allows, 107 bytes.
  const std::string longest = "PROXY UNKNOWN ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n";
  // Together with the 12 address bytes this fills the length field to its maximum of 65535.
  const std::string huge_tlv(65535 - 12, 'T');
  // Headers without usable addresses are valid too: UNKNOWN, LOCAL and the unspecified family
  // leave both addresses empty, yet their length still covers what was sent, such as 16 + 3 = 19
  // for the "xyz" block.
  const std::vector<Good> cases{
      {"v1 TCP4", v1 + "payload", {1, Command::Proxy, Tcp("192.0.2.1", 5000), Tcp("198.51.100.2", 80)}, v1.size()},
      {"v1 TCP6", "PROXY TCP6 2001:db8::1 ::1 0 65535\r\n", {1, Command::Proxy, Tcp("2001:db8::1", 0), Tcp("::1", 65535)}, 36},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", {1, Command::Proxy, std::nullopt, std::nullopt}, 15},
      {"v1 UNKNOWN with anything", "PROXY UNKNOWN ffff::1 x y z\r\n", {1, Command::Proxy, std::nullopt, std::nullopt}, 29},
      {"v1 longest line", longest, {1, Command::Proxy, std::nullopt, std::nullopt}, 107},
      {"v2 INET stream", V2(0x21, 0x11, Ip4Block()) + "data", {2, Command::Proxy, Tcp("192.0.2.1", 5000), Tcp("198.51.100.2", 80)}, 28},
      {"v2 INET datagram", V2(0x21, 0x12, Ip4Block()), {2, Command::Proxy,
                                                         net::UDPDestination(net::ParseAddress("192.0.2.1"), 5000),
                                                         net::UDPDestination(net::ParseAddress("198.51.100.2"), 80)}, 28},
      {"v2 INET6", V2(0x21, 0x21, ip6), {2, Command::Proxy, Tcp("2001::1", 5000), Tcp("2001::2", 443)}, 52},
      {"v2 UNIX", V2(0x21, 0x31, UnixBlock("/run/client", "/run/server")),
       {2, Command::Proxy, net::UnixDestination(net::DomainAddress("/run/client")),
        net::UnixDestination(net::DomainAddress("/run/server"))}, 232},
      {"v2 TLVs after the addresses", V2(0x21, 0x11, Ip4Block() + tlvs), {2, Command::Proxy, Tcp("192.0.2.1", 5000), Tcp("198.51.100.2", 80)}, 33},
      {"v2 LOCAL ignores addresses", V2(0x20, 0x11, Ip4Block()), {2, Command::Local, std::nullopt, std::nullopt}, 28},
      {"v2 LOCAL without addresses", V2(0x20, 0x00, ""), {2, Command::Local, std::nullopt, std::nullopt}, 16},
      {"v2 UNSPEC family", V2(0x21, 0x00, "xyz"), {2, Command::Proxy, std::nullopt, std::nullopt}, 19},
      {"v2 largest", V2(0x21, 0x11, Ip4Block() + huge_tlv), {2, Command::Proxy, Tcp("192.0.2.1", 5000), Tcp("198.51.100.2", 80)}, kMaxV2Length},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Parse(Bytes(c.input));
    ASSERT_TRUE(r) << r.error().Text();
    // A valid result can still be empty, meaning that more bytes are wanted, so both layers are
    // checked.
    ASSERT_TRUE(r->has_value()) << "wants more bytes";
    EXPECT_EQ((*r)->header, c.want);
    EXPECT_EQ((*r)->length, c.length);
    // Every proper prefix of the header only asks for more.
    for (std::size_t n = 0; n < c.length; n += (c.length > 4096 ? 997 : 1)) {
      // The prefixes start with the empty one. The largest header is tried in steps of 997 bytes,
      // 66 prefixes in place of more than 65000.
      auto part = Parse(Bytes(c.input.substr(0, n)));
      ASSERT_TRUE(part && !part->has_value()) << "prefix of " << n << " bytes";
    }
  }
}

TEST(ProxyProtocolParser, InvalidHeaders) {
  // Two spaces in a row enclose an empty field, so that line counts 6. The two overlong lines
  // differ: the first is refused without its end in sight, the second is complete but 14 + 92 + 2
  // = 108 bytes, one too many. In version 2 each half of a byte is judged alone, so 0x11 is
  // version 1 and 0x22 is command 2. The short blocks miss their need of 12, 36 and 216 bytes.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"GET / HTTP/1.1\r\n", "no PROXY protocol header"},
      {"proxy TCP4", "no PROXY protocol header"},
      {std::string("\r\n\r\n\0\r\nQUIX", 12), "no PROXY protocol header"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 80\r\n", "malformed PROXY v1 header: want 5 fields, got 4"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 80 443 1\r\n", "malformed PROXY v1 header: want 5 fields, got 6"},
      {"PROXY TCP4  1.2.3.4 5.6.7.8 80 443\r\n", "malformed PROXY v1 header: want 5 fields, got 6"},
      {"PROXY TCP5 1.2.3.4 5.6.7.8 80 443\r\n", "unknown PROXY v1 protocol: TCP5"},
      {"PROXY TCP4 ::1 5.6.7.8 80 443\r\n", "malformed PROXY v1 header: invalid TCP4 address"},
      {"PROXY TCP6 1.2.3.4 ::1 80 443\r\n", "malformed PROXY v1 header: invalid TCP6 address"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 65536 443\r\n", "malformed PROXY v1 header: invalid port"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 080 443\r\n", "malformed PROXY v1 header: invalid port"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 -1 443\r\n", "malformed PROXY v1 header: invalid port"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 80 443\n", "malformed PROXY v1 header: invalid character"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 80 443\rX", "malformed PROXY v1 header: CR without LF"},
      {"PROXY UNKNOWN " + std::string(100, 'x'), "PROXY v1 header longer than 107 bytes"},
      {"PROXY UNKNOWN " + std::string(92, 'x') + "\r\n", "PROXY v1 header longer than 107 bytes"},
      {V2(0x11, 0x11, Ip4Block()), "unsupported PROXY protocol version: 1"},
      {V2(0x22, 0x11, Ip4Block()), "unsupported PROXY v2 command: 2"},
      {V2(0x21, 0x41, Ip4Block()), "unsupported PROXY v2 address family: 4"},
      {V2(0x21, 0x13, Ip4Block()), "unsupported PROXY v2 transport protocol: 3"},
      {V2(0x21, 0x11, Ip4Block().substr(0, 11)), "PROXY v2 header too short for its address family: 11 bytes"},
      {V2(0x21, 0x21, Ip4Block()), "PROXY v2 header too short for its address family: 12 bytes"},
      {V2(0x21, 0x31, std::string(215, '\0')), "PROXY v2 header too short for its address family: 215 bytes"},
  };
  for (const auto& [input, message] : cases) {
    auto r = Parse(Bytes(input));
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error().Message(), message) << input;
  }
}

TEST(ProxyProtocolParser, TruncatedHeadersWait) {
  // A v2 header announcing more than has come, and a v1 line without its end.
  const std::string v2 = V2(0x21, 0x11, Ip4Block());
  // One byte short of 28, a line with no CR LF yet, and 5 of the 12 signature bytes: nothing in
  // them is wrong so far, so none may be an error.
  for (const auto& input : {v2.substr(0, 27), std::string("PROXY TCP4 1.2.3.4 5.6.7.8 80 44"), kSig.substr(0, 5)}) {
    auto r = Parse(Bytes(input));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
  }
}

}  // namespace
}  // namespace zerran::transport::internet::proxyproto
