// Many CONNECT tunnels at once through two engines joined by VMess (HTTP inbound -> VMess outbound
// -> VMess inbound -> direct) to a local echo server, each carrying random bytes that must come
// back unchanged. ZERRAN_LOAD_BYTES lowers the bytes per tunnel (the thread-sanitizer run sends
// less); the long handshake timeout keeps a slow build from dropping clients that wait their turn.
#include <gtest/gtest.h>

#include "support/echo_tunnels.h"
#include "support/engine.h"
#include "support/vmess_chain.h"

namespace zerran::testing {
namespace {

constexpr int kTunnels = 200;

TEST(VMessLoadTest, ConcurrentTunnelsLoseNothing) {
  const auto bytes = static_cast<std::size_t>(EnvOr("ZERRAN_LOAD_BYTES", 1 << 20));
  // Six descriptors per tunnel live in this process: client, HTTP inbound, VMess outbound, VMess
  // inbound, direct outbound, echo.
  ASSERT_GE(RaiseDescriptorLimit(), static_cast<std::size_t>(kTunnels) * 6 + 64)
      << "too few file descriptors for this many tunnels";
  Servers servers;
  const auto echo = servers.TcpEcho();
  const auto server_port = FreeTcpPort();
  Engine server(VMessServerConfig({.port = server_port, .uplink_only = 60, .downlink_only = 60, .handshake = 60}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto http_port = FreeTcpPort();
  Engine client(VMessClientConfig({.http_port = http_port,
                                   .server_port = server_port,
                                   .security = "aes-128-gcm",
                                   .uplink_only = 60,
                                   .downlink_only = 60,
                                   .handshake = 60}));
  ASSERT_TRUE(client.ok()) << client.error();

  const TunnelTally tally = RunEchoTunnels(http_port, echo, kTunnels, bytes);
  EXPECT_EQ(tally.intact, kTunnels);
  EXPECT_EQ(tally.refused, 0);
  EXPECT_EQ(tally.damaged, 0);
}

}  // namespace
}  // namespace zerran::testing
