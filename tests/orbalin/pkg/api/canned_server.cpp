/*
 * Plays the server's side of an HTTP exchange on a loopback socket, for tests of a client. The
 * constructor opens the listener and learns its port before it starts the single thread that runs
 * Serve, so URL can be used at once. That thread takes connections one at a time: it reads a
 * request, counts it, then sends the fixed reply and closes, or keeps the socket open. The stop
 * flag is shared with the destructor and ends the waits for input, which lets the thread be
 * joined.
 */
#include "canned_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace orbalin::pkg::api {
namespace {

// Waits for the socket to become readable while the server runs; bounded by `stop`.
bool WaitReadable(int fd, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) return true;
  }
  return false;
}

// Reads the request head and as much body as its Content-Length names.
void ReadRequest(int fd, const std::atomic<bool>& stop) {
  std::string got;
  char buf[4096];
  std::size_t want = std::string::npos;
  while (got.size() < want && WaitReadable(fd, stop)) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    got.append(buf, static_cast<std::size_t>(n));
    const auto head_end = got.find("\r\n\r\n");
    if (head_end == std::string::npos || want != std::string::npos) continue;
    std::size_t length = 0;
    if (auto at = got.find("Content-Length: "); at != std::string::npos && at < head_end) {
      length = std::stoul(got.substr(at + 16));
    }
    // Until the head is complete, want is npos and the loop keeps reading. With the blank line
    // found at 100 and a body of 20 bytes it becomes 100 + 4 + 20 = 124.
    want = head_end + 4 + length;
  }
}

}  // namespace

std::string HTTPReply(const std::string& body, int status) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

CannedServer::CannedServer(std::optional<std::string> reply) : reply_(std::move(reply)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 16);
  // sin_port was left at 0, so the system picked the port; getsockname tells which.
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

CannedServer::~CannedServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string CannedServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void CannedServer::Serve() {
  std::vector<int> held;
  while (WaitReadable(listener_, stop_)) {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    // A client that stops reading must not hold this thread.
    timeval limit{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ReadRequest(fd, stop_);
    // Counted before the reply goes out, so a client that has its answer finds it in requests().
    ++requests_;
    if (!reply_) {
      held.push_back(fd);
      continue;
    }
    for (std::size_t sent = 0; sent < reply_->size();) {
      const auto n = ::send(fd, reply_->data() + sent, reply_->size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  for (int fd : held) ::close(fd);
}

}  // namespace orbalin::pkg::api
