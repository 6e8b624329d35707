// A minimal keep-alive HTTP/1.1 origin for the request benchmark. Every request head it receives
// (bodiless GETs, pipelined or not) is answered with one fixed small response. One epoll thread and
// no parsing beyond the blank line.
//
//   zerran-http-origin PORT [BODY_BYTES]      listens on 127.0.0.1:PORT until killed
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "epoll_server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [BODY_BYTES]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::size_t body_size = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 13;
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(body_size) + "\r\n\r\n" + std::string(body_size, 'x');
  // One answer for every complete head; what is left of a head waits for the next read.
  bench::ServeOnOneThread(port, [&response](bench::ServedConn& c, std::string_view data) {
    c.in.append(data);
    std::size_t start = 0;
    for (std::size_t end; (end = std::string_view(c.in).find("\r\n\r\n", start)) != std::string_view::npos;) {
      c.out += response;
      start = end + 4;
    }
    c.in.erase(0, start);
  });
}
