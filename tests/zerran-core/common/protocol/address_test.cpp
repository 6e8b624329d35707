#include "zerran-core/common/protocol/address.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"

namespace zerran::common::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Serves the bytes one at a time, so every field of the codec is read across reads.
class TrickleSource final : public buf::ByteReader {
 public:
  explicit TrickleSource(Bytes data) : data_(std::move(data)) {}
  buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    if (pos_ == data_.size()) co_return unexpected(errors::Sentinel(errors::Errc::eof));
    out[0] = data_[pos_++];
    co_return std::size_t{1};
  }

 private:
  Bytes data_;
  std::size_t pos_ = 0;
};

Bytes Make(std::initializer_list<std::uint8_t> head, std::string_view tail = {}) {
  Bytes b(head);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

AddressSerializer VMessCodec() {
  return NewAddressParser({AddressFamilyByte(0x01, net::AddressFamilyIPv4),
                           AddressFamilyByte(0x02, net::AddressFamilyDomain),
                           AddressFamilyByte(0x03, net::AddressFamilyIPv6), PortThenAddress()});
}

AddressSerializer SocksCodec() {
  return NewAddressParser({AddressFamilyByte(0x01, net::AddressFamilyIPv4),
                           AddressFamilyByte(0x03, net::AddressFamilyDomain),
                           AddressFamilyByte(0x04, net::AddressFamilyIPv6)});
}

struct ReadCase {
  const char* name;
  Bytes wire;
  std::string address;  // Address::String of the result; empty when an error is expected
  net::Port port;
  std::string error;
};

// Reads each case both from a stream (one byte per read) and from memory; both must agree.
void CheckReads(const AddressSerializer& codec, const std::vector<ReadCase>& cases) {
  boost::asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrickleSource source(c.wire);
    buf::Buffer b = buf::Buffer::New();
    auto streamed = zerran::testing::RunCoro(io, codec.ReadAddressPort(&b, source));
    ASSERT_TRUE(streamed.has_value());
    std::size_t consumed = 0;
    auto parsed = codec.ParseAddressPort(c.wire, consumed);
    if (c.error.empty()) {
      ASSERT_TRUE(streamed->has_value()) << streamed->error().Text();
      ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
      EXPECT_EQ((*streamed)->address.String(), c.address);
      EXPECT_EQ((*streamed)->port, c.port);
      EXPECT_EQ(parsed->address, (*streamed)->address);
      EXPECT_EQ(parsed->port, c.port);
      EXPECT_EQ(consumed, c.wire.size());
      // The given buffer holds exactly the field's bytes.
      EXPECT_EQ(Bytes(b.Bytes().begin(), b.Bytes().end()), c.wire);
    } else {
      ASSERT_FALSE(streamed->has_value());
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(streamed->error().Text(), c.error);
      EXPECT_EQ(parsed.error().Text(), c.error);
    }
  }
}

TEST(AddressCodec, VMessReads) {
  const Bytes v6 = {0x00, 0x35, 0x03, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  CheckReads(
      VMessCodec(),
      {
          {"domain", Make({0x01, 0xBB, 0x02, 0x0B}, "example.com"), "example.com", 443, ""},
          {"ipv4", Make({0x00, 0x50, 0x01, 0x7F, 0x00, 0x00, 0x01}), "127.0.0.1", 80, ""},
          {"ipv6", v6, "[2001:db8::1]", 53, ""},
          {"dotted IPv4 in a name field", Make({0x00, 0x50, 0x02, 0x07}, "1.2.3.4"), "1.2.3.4", 80, ""},
          {"bracketed IPv6 in a name field", Make({0x00, 0x50, 0x02, 0x05}, "[::1]"), "[::1]", 80, ""},
          {"name starting with a digit", Make({0x00, 0x50, 0x02, 0x05}, "1.com"), "1.com", 80, ""},
          {"underscores and dashes", Make({0x00, 0x50, 0x02, 0x07}, "_a-b.c_"), "_a-b.c_", 80, ""},
          {"space in name", Make({0x00, 0x50, 0x02, 0x03}, "a b"), "", 0, "common/protocol: invalid domain name: a b"},
          {"empty name", Make({0x00, 0x50, 0x02, 0x00}), "", 0, "common/protocol: invalid domain name: "},
          {"unmapped type", Make({0x00, 0x50, 0x04, 1, 2, 3, 4}), "", 0, "common/protocol: unknown address type: 4"},
          {"type above 15", Make({0x00, 0x50, 0x11, 1, 2, 3, 4}), "", 0, "common/protocol: unknown address type: 17"},
          {"nothing", {}, "", 0, "EOF"},
          {"port only", Make({0x00, 0x50}), "", 0, "EOF"},
          {"short ipv4", Make({0x00, 0x50, 0x01, 0x7F}), "", 0, "unexpected EOF"},
          {"short name", Make({0x00, 0x50, 0x02, 0x0B}, "exam"), "", 0, "unexpected EOF"},
      });
}

TEST(AddressCodec, SocksReadsAddressThenPort) {
  CheckReads(SocksCodec(), {
                               {"domain", Make({0x03, 0x03}, "a.b\x01\xBB"), "a.b", 443, ""},
                               {"ipv4", Make({0x01, 10, 0, 0, 1, 0x00, 0x16}), "10.0.0.1", 22, ""},
                               {"vmess domain byte is unknown here", Make({0x02, 0x01}, "a\x00\x50"), "", 0,
                                "common/protocol: unknown address type: 2"},
                               {"port missing", Make({0x01, 10, 0, 0, 1}), "", 0, "EOF"},
                           });
}

TEST(AddressCodec, TypeParserTransformsTheByteBeforeLookup) {
  // A protocol that keeps flags in the high bits of its type byte.
  auto codec = NewAddressParser({AddressFamilyByte(0x01, net::AddressFamilyIPv4), PortThenAddress(),
                                 WithAddressTypeParser([](std::uint8_t b) { return std::uint8_t(b & 0x0F); })});
  CheckReads(codec,
             {{"flagged", Make({0x00, 0x50, 0xF1, 1, 2, 3, 4}), "1.2.3.4", 80, ""},
              {"flagged unknown", Make({0x00, 0x50, 0xF2, 1}), "", 0, "common/protocol: unknown address type: 2"}});
}

TEST(AddressCodec, WritesReadBackTheSame) {
  const auto vmess = VMessCodec();
  const auto socks = SocksCodec();
  const std::pair<net::Address, net::Port> values[] = {
      {net::ParseAddress("127.0.0.1"), 80},
      {net::ParseAddress("2001:db8::1"), 65535},
      {net::DomainAddress("example.com"), 443},
      {net::DomainAddress(std::string(255, 'a')), 1},
  };
  for (const auto* codec : {&vmess, &socks}) {
    for (const auto& [address, port] : values) {
      SCOPED_TRACE(address.String());
      buf::Buffer b = buf::Buffer::New();
      ASSERT_TRUE(codec->WriteAddressPort(b, address, port).has_value());
      std::size_t consumed = 0;
      auto back = codec->ParseAddressPort(b.Bytes(), consumed);
      ASSERT_TRUE(back.has_value()) << back.error().Text();
      EXPECT_EQ(back->address, address);
      EXPECT_EQ(back->port, port);
      EXPECT_EQ(consumed, static_cast<std::size_t>(b.Len()));
    }
  }
}

TEST(AddressCodec, WriteLayout) {
  const auto codec = VMessCodec();
  buf::Buffer b = buf::Buffer::New();
  ASSERT_TRUE(codec.WriteAddressPort(b, net::DomainAddress("example.com"), 443).has_value());
  EXPECT_EQ(Bytes(b.Bytes().begin(), b.Bytes().end()), Make({0x01, 0xBB, 0x02, 0x0B}, "example.com"));

  buf::Buffer longest = buf::Buffer::New();
  ASSERT_TRUE(codec.WriteAddressPort(longest, net::DomainAddress(std::string(255, 'x')), 1).has_value());
  EXPECT_EQ(longest.Len(), 2 + 1 + 1 + 255);
  EXPECT_EQ(longest.Byte(3), 0xFF);
}

TEST(AddressCodec, WriteRejections) {
  const auto codec = VMessCodec();
  const auto v4_only = NewAddressParser({AddressFamilyByte(0x01, net::AddressFamilyIPv4)});
  const std::string too_long(256, 'x');
  struct Case {
    const AddressSerializer* codec;
    net::Address address;
    std::string error;
  } cases[] = {
      {&codec, net::DomainAddress(too_long), "common/protocol: Super long domain is not supported: " + too_long},
      {&v4_only, net::DomainAddress("a.b"), "common/protocol: unknown address family 2"},
      {&codec, net::Address(), "common/protocol: unknown address family 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    buf::Buffer b = buf::Buffer::New();
    auto r = c.codec->WriteAddressPort(b, c.address, 80);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_EQ(b.Len(), 0) << "nothing is written on failure";
  }
}

}  // namespace
}  // namespace zerran::common::protocol
