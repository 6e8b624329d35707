// The datagram header both ways: what each datagram decodes to (or why it is dropped), encodings
// that read back the same, a payload cut at the Buffer's end, and the reader and writer that
// carry one datagram per call.
#include "zerran-core/proxy/socks/udp_packet.h"

#include <deque>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "bytes.h"
#include "support/coro.h"
#include "zerran-core/common/buf/multi_buffer.h"

namespace zerran::proxy::socks::test {
namespace {

namespace buf = common::buf;
namespace net = common::net;
using common::protocol::RequestHeader;

buf::Buffer BufferOf(const std::string& bytes) {
  auto b = buf::Buffer::New();
  b.Write(AsBytes(bytes));
  return b;
}

RequestHeader UDPRequest(const std::string& address, net::Port port) {
  RequestHeader r;
  r.command = common::protocol::RequestCommand::UDP;
  r.address = net::ParseAddress(address);
  r.port = port;
  return r;
}

TEST(UDPPacketTest, DecodeTable) {
  struct Case {
    std::string name;
    std::string datagram;
    std::string want;  // destination and payload, or the error's text
  };
  const std::vector<Case> cases = {
      {"IPv4", Hex("00 00 00 01 7f 00 00 01 00 35") + "ping", "udp:127.0.0.1:53 ping"},
      {"domain", Hex("00 00 00 03 09") + "localhost" + Hex("1f 90") + "x", "udp:localhost:8080 x"},
      {"IPv6", Hex("00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 35") + "v6", "udp:[::1]:53 v6"},
      {"header without payload", Hex("00 00 00 01 7f 00 00 01 00 35"), "udp:127.0.0.1:53 "},
      {"reserved bytes are not checked", Hex("ff ff 00 01 7f 00 00 01 00 35") + "r", "udp:127.0.0.1:53 r"},
      {"four bytes", Hex("00 00 00 01"), "proxy/socks: insufficient length of packet."},
      {"empty", "", "proxy/socks: insufficient length of packet."},
      {"fragment 1", Hex("00 00 01 01 7f 00 00 01 00 35") + "part", "proxy/socks: discarding fragmented payload."},
      {"fragment 0x80 (the last of a series)", Hex("00 00 80 01 7f 00 00 01 00 35") + "part",
       "proxy/socks: discarding fragmented payload."},
      {"unknown address type", Hex("00 00 00 02 7f 00 00 01 00 35"),
       "proxy/socks: failed to read UDP header > common/protocol: unknown address type: 2"},
      {"address cut short", Hex("00 00 00 01 7f 00"), "proxy/socks: failed to read UDP header > unexpected EOF"},
      {"domain cut short", Hex("00 00 00 03 09") + "local",
       "proxy/socks: failed to read UDP header > unexpected EOF"},
      {"bad domain", Hex("00 00 00 03 03") + "a/b" + Hex("00 35"),
       "proxy/socks: failed to read UDP header > common/protocol: invalid domain name: a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto packet = BufferOf(c.datagram);
    auto header = DecodeUDPPacket(packet);
    if (header) {
      EXPECT_EQ(header->Destination().String() + " " + packet.String(), c.want);
      EXPECT_EQ(header->version, 5);
    } else {
      EXPECT_EQ(header.error().Text(), c.want);
    }
  }
}

TEST(UDPPacketTest, EncodingsReadBack) {
  for (const auto& [address, port] : std::vector<std::pair<std::string, net::Port>>{
           {"127.0.0.1", 53}, {"::1", 443}, {"example.com", 8080}}) {
    SCOPED_TRACE(address);
    auto packet = EncodeUDPPacket(UDPRequest(address, port), AsBytes("payload"));
    ASSERT_TRUE(packet) << packet.error().Text();
    EXPECT_EQ(packet->String().substr(0, 3), Hex("00 00 00"));
    auto header = DecodeUDPPacket(*packet);
    ASSERT_TRUE(header) << header.error().Text();
    EXPECT_EQ(header->address, net::ParseAddress(address));
    EXPECT_EQ(header->port, port);
    EXPECT_EQ(packet->String(), "payload");
  }
}

TEST(UDPPacketTest, EncodingCutsAtTheBufferEndAndRefusesLongNames) {
  const std::string big(3000, 'p');
  auto packet = EncodeUDPPacket(UDPRequest("127.0.0.1", 53), AsBytes(big));
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->Len(), buf::Size);
  ASSERT_TRUE(DecodeUDPPacket(*packet));
  EXPECT_EQ(packet->String(), big.substr(0, buf::Size - 10));

  auto too_long = EncodeUDPPacket(UDPRequest(std::string(256, 'a') + ".com", 53), AsBytes("x"));
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().Text().find("Super long domain is not supported"), std::string::npos)
      << too_long.error().Text();
}

// Datagrams as separate writes and reads.
class Datagrams final : public buf::ByteReader, public buf::ByteWriter, public buf::PacketSource, public buf::PacketSink {
 public:
  buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    if (queue.empty()) co_return unexpected(common::errors::Sentinel(common::errors::Errc::eof));
    const std::string d = std::move(queue.front());
    queue.pop_front();
    const std::size_t n = std::min(out.size(), d.size());
    std::copy_n(d.begin(), n, out.begin());
    co_return n;
  }
  buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    queue.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    co_return bytes.size();
  }
  std::deque<std::string> queue;
};

TEST(UDPPacketTest, WriterAndReaderCarryOneDatagramPerBuffer) {
  boost::asio::io_context io;
  auto wire = std::make_shared<Datagrams>();
  UDPWriter writer(UDPRequest("example.com", 53), wire);
  buf::MultiBuffer mb;
  mb.push_back(BufferOf("first"));
  mb.push_back(BufferOf("second"));
  auto written = zerran::testing::RunCoro(io, writer.WriteMultiBuffer(std::move(mb)));
  ASSERT_TRUE(written && *written);
  ASSERT_EQ(wire->queue.size(), 2u);
  EXPECT_EQ(wire->queue[0], Hex("00 00 00 03 0b") + "example.com" + Hex("00 35") + "first");
  // A fragment in the stream fails its read alone.
  wire->queue.insert(wire->queue.begin() + 1, Hex("00 00 01 01 7f 00 00 01 00 35") + "frag");

  UDPReader reader(wire);
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) {
    auto read = zerran::testing::RunCoro(io, reader.ReadMultiBuffer());
    ASSERT_TRUE(read);
    got.push_back(*read ? buf::String(**read) : (*read).error().Text());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"first", "proxy/socks: discarding fragmented payload.", "second", "EOF"}));
}

}  // namespace
}  // namespace zerran::proxy::socks::test
