// Many CONNECT tunnels at once through the HTTP inbound and the direct outbound to a local echo
// server, each carrying random bytes that must come back unchanged. ZERRAN_LOAD_TUNNELS and
// ZERRAN_LOAD_BYTES change the load (the thread-sanitizer run sends less per tunnel). The long
// handshake timeout keeps a slow sanitizer build from dropping clients that wait their turn.
#include <gtest/gtest.h>

#include "support/echo_tunnels.h"
#include "support/engine.h"

namespace zerran::testing {
namespace {

constexpr const char* kLoadConfig = R"({
  "log": {"loglevel": "warning"},
  "policy": {"levels": {"0": {"handshake": 60}}},
  "inbounds": [{"tag": "http", "listen": "127.0.0.1", "port": ${port}, "protocol": "http"}],
  "outbounds": [{"tag": "direct", "protocol": "freedom"}]
})";

TEST(LoadTest, ConcurrentTunnelsLoseNothing) {
  const int tunnels = static_cast<int>(EnvOr("ZERRAN_LOAD_TUNNELS", 500));
  const auto bytes = static_cast<std::size_t>(EnvOr("ZERRAN_LOAD_BYTES", 1 << 20));
  // Four descriptors per tunnel live in this process (client, inbound, outbound, echo).
  ASSERT_GE(RaiseDescriptorLimit(), static_cast<std::size_t>(tunnels) * 4 + 64)
      << "too few file descriptors for this many tunnels";
  Servers servers;
  const auto echo = servers.TcpEcho();
  const auto port = FreeTcpPort();
  Engine engine(Substitute(kLoadConfig, {{"port", std::to_string(port)}}));
  ASSERT_TRUE(engine.ok()) << engine.error();

  const TunnelTally tally = RunEchoTunnels(port, echo, tunnels, bytes);
  EXPECT_EQ(tally.intact, tunnels);
  EXPECT_EQ(tally.refused, 0);
  EXPECT_EQ(tally.damaged, 0);
}

}  // namespace
}  // namespace zerran::testing
