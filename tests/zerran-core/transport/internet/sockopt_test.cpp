/*
 * Checks that ApplySocketOptions turns a SocketConfig into real kernel socket options. Each case
 * puts fast open into a known state on a new TCP socket, applies the config and reads the options
 * back with getsockopt. The sockets are neither bound nor connected, as these options can be set
 * without that.
 */
#include "zerran-core/transport/internet/sockopt.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zerran-core/transport/internet/config.pb.h"

namespace zerran::transport::internet {
namespace {

struct Fd {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ~Fd() { ::close(fd); }
  int Get(int level, int name) const {
    // Starts at -1 so that a failed call is not mistaken for an option that is off.
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &len), 0);
    return value;
  }
  // ASSERT leaves only this function, so the calling test goes on after a failure.
  void Set(int level, int name, int value) const { ASSERT_EQ(::setsockopt(fd, level, name, &value, sizeof value), 0); }
};

// The network name decides, not the real socket type: the "udp" case also runs on a TCP socket,
// with Disable and idle time 30, and must keep fast open at 1 and keep-alive at 0.
struct Case {
  const char* name;
  SocketConfig::TCPFastOpenState tfo;
  int keep_alive_idle;
  std::string_view network;
  SocketSide side;
  int fast_open_before;  // what the socket had
  int fast_open_after;
  int keep_alive_after;
};

TEST(SocketOptions, FastOpenAndKeepAlive) {
  const Case cases[] = {
      {"disable writes 0", SocketConfig::Disable, 0, "tcp", SocketSide::Outbound, 1, 0, 0},
      {"as is leaves it", SocketConfig::AsIs, 0, "tcp", SocketSide::Outbound, 1, 1, 0},
      {"enable writes 1", SocketConfig::Enable, 0, "tcp4", SocketSide::Outbound, 0, 1, 0},
      {"listening side", SocketConfig::Enable, 0, "tcp6", SocketSide::Inbound, 0, 1, 0},
      {"keep-alive with idle time", SocketConfig::AsIs, 30, "tcp", SocketSide::Outbound, 0, 0, 1},
      {"no keep-alive without", SocketConfig::AsIs, -1, "tcp", SocketSide::Outbound, 0, 0, 0},
      {"datagrams untouched", SocketConfig::Disable, 30, "udp", SocketSide::Outbound, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Connecting and listening sockets have separate fast open options, so the side picks the one
    // to prepare and read back.
    const int option = c.side == SocketSide::Outbound ? TCP_FASTOPEN_CONNECT : TCP_FASTOPEN;
    Fd s;
    s.Set(IPPROTO_TCP, option, c.fast_open_before);
    SocketConfig config;
    config.set_tfo(c.tfo);
    config.set_tcp_keep_alive_idle(c.keep_alive_idle);
    ASSERT_TRUE(ApplySocketOptions(s.fd, c.network, config, c.side));
    // TCP_FASTOPEN holds a queue length, so only on or off is compared.
    EXPECT_EQ(s.Get(IPPROTO_TCP, option) != 0, c.fast_open_after != 0);
    EXPECT_EQ(s.Get(SOL_SOCKET, SO_KEEPALIVE), c.keep_alive_after);
  }
}

TEST(SocketOptions, FailureIsReturned) {
  SocketConfig config;
  config.set_tcp_keep_alive_idle(10);
  // Descriptor -1 makes setsockopt fail with EBADF. The outer message names the option, and Cause
  // digs out the system error beneath it.
  auto r = ApplySocketOptions(-1, "tcp", config, SocketSide::Outbound);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to set SO_KEEPALIVE");
  EXPECT_EQ(common::errors::Cause(r.error()).Code(), std::error_code(EBADF, std::system_category()));
}

}  // namespace
}  // namespace zerran::transport::internet
