// UDP ASSOCIATE through a whole engine: a client speaking the datagram header exchanges datagrams
// with a loopback echo server through the engine's UDP worker and dispatcher.
#include <gtest/gtest.h>

#include "bytes.h"
#include "engine_fixture.h"

namespace zerran::proxy::socks::test {
namespace {

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class SocksUdpTest : public SocksEngineTest {};

TEST_F(SocksUdpTest, DatagramsReachTheirTargetAndAnswersNameWhatTheClientAddressed) {
  Start(R"({"auth": "noauth", "udp": true})");
  const auto echo = servers.UdpEcho();
  asio::io_context io;

  // The association: its reply names where the datagrams go, the port of the TCP listener on the
  // loopback address the client came from.
  tcp::socket control(io);
  Connect(io, control, port);
  Write(io, control, Hex("05 01 00"));
  EXPECT_EQ(ReadExactly(io, control, 2), Hex("05 00"));
  Write(io, control, Hex("05 03 00 01 00 00 00 00 00 00"));
  ASSERT_EQ(ReadExactly(io, control, 10), Hex("05 00 00 01 7f 00 00 01") + PortBytes(port));

  udp::socket client(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string to_ip = Hex("00 00 00 01 7f 00 00 01") + PortBytes(echo);
  const std::string to_name = Hex("00 00 00 03 09") + "localhost" + PortBytes(echo);

  SendTo(io, client, port, to_ip + "one");
  EXPECT_EQ(Receive(io, client), to_ip + "one");
  // A name stays a name in the answer, although an IP answered.
  SendTo(io, client, port, to_name + "two");
  EXPECT_EQ(Receive(io, client), to_name + "two");
  // A fragment is dropped; the datagram behind it goes through, so the first answer is its own.
  SendTo(io, client, port, Hex("00 00 01 01 7f 00 00 01") + PortBytes(echo) + "dropped");
  SendTo(io, client, port, Hex("00 00 00 02") + "garbage");
  SendTo(io, client, port, to_ip + "kept");
  EXPECT_EQ(Receive(io, client), to_ip + "kept");
  SendTo(io, client, port, to_ip + "three");
  EXPECT_EQ(Receive(io, client), to_ip + "three");

  // Datagrams to one destination within its idle time share one dispatch. The garbage's line is
  // the last one written, after the fragment's, so waiting for it waits for both.
  const auto log = WaitForLog(error_log, "failed to read UDP header");
  EXPECT_EQ(Count(log, "establishing new connection for udp:127.0.0.1:" + std::to_string(echo) + "\n"), 1u) << log;
  EXPECT_EQ(Count(log, "establishing new connection for udp:localhost:" + std::to_string(echo) + "\n"), 1u) << log;
  EXPECT_NE(log.find("failed to parse UDP request > proxy/socks: discarding fragmented payload."), std::string::npos)
      << log;
  EXPECT_NE(log.find("failed to parse UDP request > proxy/socks: failed to read UDP header"), std::string::npos) << log;
}

}  // namespace
}  // namespace zerran::proxy::socks::test
