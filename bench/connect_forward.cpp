// A local TCP forwarder for the tunnel benchmark: load tools that cannot speak HTTP CONNECT or
// SOCKS connect to it, and it carries their bytes to TARGET, either straight or through a proxy's
// tunnel (an HTTP proxy's CONNECT, or SOCKS 5 when the proxy is given as socks5://HOST:PORT).
// Bytes move with splice(2) through a pipe, one blocking thread per direction, so the hop itself
// copies nothing in user space and costs every proxied run the same.
//
//   zerran-connect-forward LISTEN_PORT TARGET_HOST:PORT [[socks5://]PROXY_HOST:PORT]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "plain_socket.h"

namespace {

using bench::Dial;
using bench::HostPort;
using bench::ParseHostPort;
using bench::WriteAll;

// Asks the proxy on fd for a tunnel to target. The reply is read a byte at a time so that nothing
// past its blank line is taken from the stream the tunnel carries.
bool OpenTunnel(int fd, const std::string& target) {
  if (!WriteAll(fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n")) return false;
  std::string reply;
  char ch;
  while (reply.size() < 8192 && (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0)) {
    if (::recv(fd, &ch, 1, 0) != 1) return false;
    reply.push_back(ch);
  }
  auto sp = reply.find(' ');
  return sp != std::string::npos && reply.compare(sp + 1, 3, "200") == 0;
}

bool ReadExactly(int fd, char* data, std::size_t size) {
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::recv(fd, data + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The SOCKS 5 greeting without authentication and a CONNECT to an IPv4 target; the replies have
// fixed lengths for that, so nothing of the tunnel's stream is taken.
bool OpenSocks5Tunnel(int fd, const HostPort& target) {
  std::string request("\x05\x01\x00\x05\x01\x00\x01", 7);
  in_addr ip{};
  if (::inet_pton(AF_INET, target.host.c_str(), &ip) != 1) return false;
  request.append(reinterpret_cast<const char*>(&ip), 4);
  const std::uint16_t port = htons(static_cast<std::uint16_t>(target.port));
  request.append(reinterpret_cast<const char*>(&port), 2);
  if (!WriteAll(fd, request)) return false;
  char reply[2 + 10];
  return ReadExactly(fd, reply, sizeof reply) && reply[1] == 0 && reply[3] == 0;
}

// Moves bytes from one socket to the other until end of stream, then passes the end on.
void Pump(int from, int to) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
    ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
    for (;;) {
      ssize_t n = ::splice(from, nullptr, pipe_fds[1], nullptr, 1 << 20, SPLICE_F_MOVE);
      if (n <= 0) break;
      while (n > 0) {
        ssize_t m = ::splice(pipe_fds[0], nullptr, to, nullptr, static_cast<std::size_t>(n), SPLICE_F_MOVE);
        if (m <= 0) break;
        n -= m;
      }
      if (n > 0) break;
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  }
  ::shutdown(to, SHUT_WR);
  ::shutdown(from, SHUT_RD);
}

void Serve(int client, HostPort target, std::optional<HostPort> proxy, bool socks5) {
  const std::string target_text = target.host + ":" + std::to_string(target.port);
  int upstream = Dial(proxy ? *proxy : target);
  if (upstream >= 0 && proxy && !(socks5 ? OpenSocks5Tunnel(upstream, target) : OpenTunnel(upstream, target_text))) {
    std::fprintf(stderr, "connect-forward: the proxy refused a tunnel to %s\n", target_text.c_str());
    ::close(upstream);
    upstream = -1;
  }
  if (upstream < 0) {
    ::close(client);
    return;
  }
  std::thread back(Pump, upstream, client);
  Pump(client, upstream);
  back.join();
  ::close(upstream);
  ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LISTEN_PORT TARGET_HOST:PORT [[socks5://]PROXY_HOST:PORT]\n", argv[0]);
    return 2;
  }
  auto target = ParseHostPort(argv[2]);
  // splice(2) has no MSG_NOSIGNAL: a peer gone mid-transfer must end that pump, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::optional<HostPort> proxy;
  bool socks5 = false;
  if (argc > 3) {
    std::string text = argv[3];
    socks5 = text.starts_with("socks5://");
    proxy = ParseHostPort(socks5 ? text.substr(9) : text);
  }
  if (!target || (argc > 3 && !proxy)) {
    std::fprintf(stderr, "addresses are HOST:PORT with a numeric IPv4 host\n");
    return 2;
  }

  const int listener = bench::ListenLoopback(std::atoi(argv[1]), 64);
  if (listener < 0) {
    std::perror("listen");
    return 1;
  }
  for (;;) {
    int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) {
      if (errno == EINTR) continue;
      std::perror("accept");
      return 1;
    }
    std::thread(Serve, client, *target, proxy, socks5).detach();
  }
}
