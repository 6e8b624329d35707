// Engines started and closed one after another in one process, as the desktop program does on
// every proxy switch: each carries traffic through HTTP -> VMess -> a second engine, and each is
// closed while one of its tunnels is still open. Closing must end that tunnel, and nothing may
// pile up: descriptors, threads and resident memory come back to where they were.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/engine.h"
#include "support/vmess_chain.h"

namespace zerran::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep freed memory aside on purpose; their own checks stand in for this one.
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif

struct Usage {
  int descriptors = 0;
  int threads = 0;
  long rss_kib = 0;
};

Usage Measure() {
  Usage u;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++u.descriptors;
    ::closedir(d);
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) u.threads = std::stoi(line.substr(8));
    if (line.starts_with("VmRSS:")) u.rss_kib = std::stol(line.substr(6));
  }
  return u;
}

// Usage once the process is quiet: the second engine lets each closed client's connections go
// after its own idle rules (a second or two), so a reading is taken when descriptors have not
// changed for two seconds (at most ten seconds of waiting).
Usage Settled() {
  Usage last = Measure();
  auto stable_since = std::chrono::steady_clock::now();
  const auto give_up = stable_since + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Usage now = Measure();
    if (now.descriptors != last.descriptors) stable_since = std::chrono::steady_clock::now();
    last = now;
    if (std::chrono::steady_clock::now() - stable_since >= std::chrono::seconds(2)) break;
  }
  return last;
}

// A plain socket with a CONNECT tunnel through the proxy to `target`, checked with one echo.
int OpenTunnel(std::uint16_t proxy, std::uint16_t target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(proxy);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fd;
  const std::string request = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\n\r\nping";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char c;
  while (got.size() < 200 && !got.ends_with("ping") && ::recv(fd, &c, 1, 0) == 1) got.push_back(c);
  EXPECT_TRUE(got.ends_with("\r\n\r\nping")) << got;
  return fd;
}

// What the client sees once the engine has closed: the end of the stream (or a reset), not a
// hang until the receive time-out.
bool EndedByPeer(int fd) {
  char c;
  const ssize_t n = ::recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST(EngineLifecycleTest, TwoHundredEnginesOneAfterAnotherLeaveNothingBehind) {
  constexpr int kEngines = 200;
  constexpr int kWarmUp = 20;
  Servers servers;
  const auto origin = "http://127.0.0.1:" + std::to_string(servers.HttpOrigin()) + "/switch";
  const auto echo = servers.TcpEcho();
  const auto server_port = FreeTcpPort();
  Engine server(VMessServerConfig({.port = server_port}));
  ASSERT_TRUE(server.ok()) << server.error();

  Usage before;
  for (int i = 0; i < kEngines; ++i) {
    // The first engines fill the caches that stay for the process (thread pool, buffer pools,
    // the allocator's arenas); what comes after must not grow.
    if (i == kWarmUp) before = Settled();
    const auto http_port = FreeTcpPort();
    std::optional<Engine> client;
    client.emplace(VMessClientConfig({.http_port = http_port, .server_port = server_port}));
    ASSERT_TRUE(client->ok()) << i << ": " << client->error();
    const auto r = RunCommand({"curl", "-s", "--max-time", "10", "-x", "http://127.0.0.1:" + std::to_string(http_port),
                               origin});
    ASSERT_EQ(r.out, "hello from /switch") << i;
    const int tunnel = OpenTunnel(http_port, echo);
    client.reset();
    EXPECT_TRUE(EndedByPeer(tunnel)) << i << ": the tunnel outlived its engine";
    ::close(tunnel);
  }
  const Usage after = Settled();
  EXPECT_EQ(after.descriptors, before.descriptors);
  // Threads of the engine's pools stay for the process; a pool's idle helper may retire, none may pile up.
  EXPECT_LE(after.threads, before.threads);
  if (kMeasureMemory) {
    // 4 MiB over 180 engines: a leak of 23 KiB an engine shows; allocator caches that come and go
    // stay under it.
    EXPECT_LT(after.rss_kib - before.rss_kib, 4096) << before.rss_kib << " KiB before, " << after.rss_kib << " after";
  }
}

}  // namespace
}  // namespace zerran::testing
