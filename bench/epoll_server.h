#pragma once
// One epoll thread serving 127.0.0.1:PORT for the benchmark helpers that stand at the far end of a
// chain (the HTTP origin, the echo server). The proxies under test share the two cores with them,
// so they must cost as little CPU as possible, and the same whatever the proxy does: a thread per
// connection costs more the longer a proxy keeps its connections open.
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plain_socket.h"

namespace bench {

struct ServedConn {
  std::string in;   // what the answer function keeps between reads
  std::string out;  // answer bytes the socket did not take yet
};

[[noreturn]] inline void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Serves until killed. answer(conn, bytes) is called with every read and appends what to send back
// to conn.out. While an answer is held back the connection is not read, so a slow reader bounds
// what is kept for it; its end of the stream is seen once all has been sent.
template <class Answer>
[[noreturn]] void ServeOnOneThread(int port, Answer answer) {
  const int listener = ListenLoopback(port, 4096, SOCK_NONBLOCK);
  if (listener < 0) Die("listen");

  const int ep = ::epoll_create1(0);
  if (ep < 0) Die("epoll_create1");
  epoll_event listen_event{EPOLLIN, {.fd = listener}};
  ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &listen_event);
  // Read while nothing is held back, else wait until the socket takes more.
  auto watch = [ep](int fd, const ServedConn& c, int op) {
    epoll_event ev{c.out.empty() ? uint32_t{EPOLLIN | EPOLLRDHUP} : uint32_t{EPOLLOUT}, {.fd = fd}};
    ::epoll_ctl(ep, op, fd, &ev);
  };

  std::vector<ServedConn> conns;
  std::vector<epoll_event> events(256);
  char buf[16384];
  for (;;) {
    const int ready = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) Die("epoll_wait");
    for (int i = 0; i < ready; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == listener) {
        for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
          const int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          if (conns.size() <= static_cast<std::size_t>(c)) conns.resize(static_cast<std::size_t>(c) + 1);
          watch(c, conns[static_cast<std::size_t>(c)], EPOLL_CTL_ADD);
        }
        continue;
      }
      ServedConn& c = conns[static_cast<std::size_t>(fd)];
      const bool was_holding = !c.out.empty();
      bool alive = true;
      if (!was_holding) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
          answer(c, std::string_view(buf, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          alive = false;
        }
      }
      while (alive && !c.out.empty()) {
        const ssize_t n = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
          alive = errno == EAGAIN || errno == EINTR;
          break;
        }
        c.out.erase(0, static_cast<std::size_t>(n));
      }
      if (!alive) {
        ::close(fd);
        c = ServedConn{};
        continue;
      }
      if (was_holding != !c.out.empty()) watch(fd, c, EPOLL_CTL_MOD);
    }
  }
}

}  // namespace bench
