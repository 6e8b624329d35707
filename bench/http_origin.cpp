// A minimal keep-alive HTTP/1.1 origin for the request benchmark. Every request head it receives
// (bodiless GETs, pipelined or not) is answered with one fixed small response. One epoll thread and
// no parsing beyond the blank line: the proxies under test share the two cores with it, so it must
// cost them as little CPU as possible.
//
//   zerran-http-origin PORT [BODY_BYTES]      listens on 127.0.0.1:PORT until killed
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Conn {
  std::string in;   // bytes of a request head not complete yet
  std::string out;  // response bytes the socket did not take yet
  bool waits_out = false;  // EPOLLOUT is registered
};

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

int Listen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) Die("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind");
  if (::listen(fd, 4096) != 0) Die("listen");
  return fd;
}

// Counts the complete heads in c.in, drops them and returns how many answers are owed.
std::size_t TakeHeads(Conn& c) {
  std::size_t count = 0, start = 0;
  for (;;) {
    auto end = std::string_view(c.in).find("\r\n\r\n", start);
    if (end == std::string_view::npos) break;
    ++count;
    start = end + 4;
  }
  c.in.erase(0, start);
  return count;
}

// Writes what the socket takes; false when the peer is gone.
bool Flush(int fd, Conn& c) {
  while (!c.out.empty()) {
    ssize_t n = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    c.out.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [BODY_BYTES]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::size_t body_size = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 13;
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(body_size) + "\r\n\r\n" + std::string(body_size, 'x');

  const int listener = Listen(port);
  const int ep = ::epoll_create1(0);
  epoll_event ev{EPOLLIN, {.fd = listener}};
  ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);

  std::vector<Conn> conns;
  auto close_conn = [&](int fd) {
    ::close(fd);
    conns[static_cast<std::size_t>(fd)] = Conn{};
  };
  std::vector<epoll_event> events(256);
  char buf[16384];
  for (;;) {
    int ready = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) Die("epoll_wait");
    for (int i = 0; i < ready; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == listener) {
        for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
          int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          if (conns.size() <= static_cast<std::size_t>(c)) conns.resize(static_cast<std::size_t>(c) + 1);
          epoll_event cev{EPOLLIN | EPOLLRDHUP, {.fd = c}};
          ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
        }
        continue;
      }
      Conn& c = conns[static_cast<std::size_t>(fd)];
      bool alive = true;
      if (events[static_cast<std::size_t>(i)].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
          alive = false;
        } else if (n > 0) {
          c.in.append(buf, static_cast<std::size_t>(n));
          for (std::size_t k = TakeHeads(c); k > 0; --k) c.out += response;
        }
      }
      if (alive) alive = Flush(fd, c);
      if (!alive) {
        close_conn(fd);
        continue;
      }
      // Ask for writability only while a response is held back.
      if (c.waits_out != !c.out.empty()) {
        c.waits_out = !c.out.empty();
        epoll_event cev{static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP | (c.waits_out ? uint32_t{EPOLLOUT} : 0u)), {.fd = fd}};
        ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &cev);
      }
    }
  }
}
