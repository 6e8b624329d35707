// Connection setup latency through a proxy chain, for the VMess benchmark. Two modes:
//
//   zerran-connect-latency echo PORT
//       a TCP echo server on 127.0.0.1:PORT, on one epoll thread, until killed;
//   zerran-connect-latency measure COUNT OUT_FILE TARGET_HOST:PORT [PROXY_HOST:PORT]
//       COUNT sequential connections; each one is timed from connect(2) (plus, with a proxy, its
//       HTTP CONNECT request and reply) until one byte sent through it comes back from the echo
//       server. Writes one duration in microseconds per line to OUT_FILE.
//
// Without a proxy the client connects to TARGET straight: that is how a fixed-target tunnel
// entrance (or a plain TCP forward) is measured.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "epoll_server.h"
#include "plain_socket.h"

namespace {

using bench::Dial;
using bench::HostPort;
using bench::ParseHostPort;
using bench::WriteAll;

void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int DialNoDelay(const HostPort& to) {
  int fd = Dial(to);
  if (fd >= 0) NoDelay(fd);
  return fd;
}

// Reads the proxy's reply head and nothing of the tunnel's stream behind it: it looks at what has
// come without taking it, then takes up to the end of the head. (A byte per call would charge the
// proxy with forty-odd system calls of this client.)
bool ReadTunnelReply(int fd) {
  std::string reply;
  char buf[1024];
  while (reply.size() < 8192) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
    if (n <= 0) return false;
    const std::string seen = reply + std::string(buf, static_cast<std::size_t>(n));
    const auto end = seen.find("\r\n\r\n", reply.size() >= 3 ? reply.size() - 3 : 0);
    const std::size_t take = end == std::string::npos ? static_cast<std::size_t>(n) : end + 4 - reply.size();
    if (::recv(fd, buf, take, 0) != static_cast<ssize_t>(take)) return false;
    reply.append(buf, take);
    if (end != std::string::npos) break;
  }
  auto sp = reply.find(' ');
  return reply.ends_with("\r\n\r\n") && sp != std::string::npos && reply.compare(sp + 1, 3, "200") == 0;
}

// One timed connection; nullopt when any step fails.
std::optional<double> TimeOne(const HostPort& target, const std::optional<HostPort>& proxy) {
  const auto start = std::chrono::steady_clock::now();
  int fd = DialNoDelay(proxy ? *proxy : target);
  if (fd < 0) return std::nullopt;
  bool ok = true;
  if (proxy) {
    const std::string t = target.host + ":" + std::to_string(target.port);
    ok = WriteAll(fd, "CONNECT " + t + " HTTP/1.1\r\nHost: " + t + "\r\n\r\n") && ReadTunnelReply(fd);
  }
  char ch = 'x';
  ok = ok && ::send(fd, &ch, 1, MSG_NOSIGNAL) == 1 && ::recv(fd, &ch, 1, 0) == 1 && ch == 'x';
  const auto end = std::chrono::steady_clock::now();
  ::close(fd);
  if (!ok) return std::nullopt;
  return std::chrono::duration<double, std::micro>(end - start).count();
}

int Measure(int count, const char* out_path, const HostPort& target, const std::optional<HostPort>& proxy) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto us = TimeOne(target, proxy);
    if (!us) {
      std::fprintf(stderr, "connection %d failed\n", i);
      return 1;
    }
    samples.push_back(*us);
  }
  std::FILE* out = std::fopen(out_path, "w");
  if (out == nullptr) {
    std::perror(out_path);
    return 1;
  }
  for (double s : samples) std::fprintf(out, "%.1f\n", s);
  std::fclose(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "echo" && argc == 3) {
    bench::ServeOnOneThread(std::atoi(argv[2]), [](bench::ServedConn& c, std::string_view data) { c.out.append(data); });
  }
  if (mode == "measure" && (argc == 5 || argc == 6)) {
    auto target = ParseHostPort(argv[4]);
    std::optional<HostPort> proxy;
    if (argc == 6) proxy = ParseHostPort(argv[5]);
    if (!target || (argc == 6 && !proxy)) {
      std::fprintf(stderr, "addresses are HOST:PORT with a numeric IPv4 host\n");
      return 2;
    }
    return Measure(std::atoi(argv[2]), argv[3], *target, proxy);
  }
  std::fprintf(stderr,
               "usage: %s echo PORT\n"
               "       %s measure COUNT OUT_FILE TARGET_HOST:PORT [PROXY_HOST:PORT]\n",
               argv[0], argv[0]);
  return 2;
}
