#pragma once
// The far side of transport tests: plain system sockets on loopback with every wait bounded, and
// helpers to run coroutines on a connection's executor and to collect what a listener accepts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "zerran-core/transport/internet/listener.h"

namespace zerran::testing {

using namespace std::chrono_literals;

inline bool HasIPv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// An owned descriptor with the few operations tests need.
class RawSocket {
 public:
  RawSocket() = default;
  explicit RawSocket(int fd) : fd_(fd) {}
  RawSocket(RawSocket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  RawSocket& operator=(RawSocket&& o) noexcept {
    Reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~RawSocket() { Reset(); }

  // A socket of `type` bound to ip:port (port 0: any), listening when it is a stream socket.
  static RawSocket Bound(const std::string& ip, int type, std::uint16_t port = 0, int backlog = 16) {
    sockaddr_storage ss{};
    socklen_t len = Fill(ip, port, ss);
    RawSocket s(::socket(ss.ss_family, type, 0));
    int one = 1;
    ::setsockopt(s.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(s.fd_, reinterpret_cast<sockaddr*>(&ss), len), 0) << std::strerror(errno);
    if (type == SOCK_STREAM) {
      EXPECT_EQ(::listen(s.fd_, backlog), 0);
    }
    return s;
  }

  // Connects with a bounded wait; an invalid socket when that fails.
  static RawSocket Connect(const std::string& ip, std::uint16_t port, std::chrono::milliseconds wait = 2s) {
    sockaddr_storage ss{};
    socklen_t len = Fill(ip, port, ss);
    return ConnectTo(reinterpret_cast<sockaddr*>(&ss), len, ss.ss_family, wait);
  }
  static RawSocket ConnectUnix(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
    return ConnectTo(reinterpret_cast<sockaddr*>(&a), sizeof a, AF_UNIX, 2s);
  }

  bool Valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint16_t Port() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(ss).sin_port
                                         : reinterpret_cast<sockaddr_in6&>(ss).sin6_port);
  }

  RawSocket Accept(std::chrono::milliseconds wait = 2s) const {
    if (!Ready(wait)) return RawSocket();
    return RawSocket(::accept(fd_, nullptr, nullptr));
  }
  bool Send(std::string_view bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool SendTo(std::string_view bytes, const sockaddr_storage& to) const {
    const socklen_t len = to.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), len) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What one receive call gives; nullopt when nothing came in time, "" at end of stream.
  std::optional<std::string> Recv(std::chrono::milliseconds wait = 2s, sockaddr_storage* from = nullptr) const {
    if (!Ready(wait)) return std::nullopt;
    std::string out(65536, '\0');
    socklen_t len = sizeof(sockaddr_storage);
    const ssize_t n = ::recvfrom(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(from),
                                 from != nullptr ? &len : nullptr);
    if (n < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // Reads until `size` bytes came or the wait ran out.
  std::string RecvExactly(std::size_t size, std::chrono::milliseconds wait = 2s) const {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (all.size() < size) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      auto part = Recv(left);
      if (!part || part->empty()) break;
      all += *part;
    }
    return all;
  }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  static socklen_t Fill(const std::string& ip, std::uint16_t port, sockaddr_storage& ss) {
    if (ip.find(':') != std::string::npos) {
      auto& a = reinterpret_cast<sockaddr_in6&>(ss);
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      ::inet_pton(AF_INET6, ip.c_str(), &a.sin6_addr);
      return sizeof a;
    }
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return sizeof a;
  }

 private:
  static RawSocket ConnectTo(const sockaddr* to, socklen_t len, int family, std::chrono::milliseconds wait) {
    RawSocket s(::socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (::connect(s.fd_, to, len) != 0 && errno != EINPROGRESS) return RawSocket();
    pollfd p{s.fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return RawSocket();
    int err = 0;
    socklen_t err_len = sizeof err;
    ::getsockopt(s.fd_, SOL_SOCKET, SO_ERROR, &err, &err_len);
    if (err != 0) return RawSocket();
    ::fcntl(s.fd_, F_SETFL, 0);
    return s;
  }
  bool Ready(std::chrono::milliseconds wait) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
  }

  int fd_ = -1;
};

// A TCP port that was free a moment ago, for entry points where port 0 means something else.
inline std::uint16_t FreeTCPPort(const std::string& ip = "127.0.0.1") {
  return RawSocket::Bound(ip, SOCK_STREAM).Port();
}

// Runs the coroutine on `exec` and waits for it (bounded); nullopt when it did not finish.
template <typename T>
std::optional<T> RunOn(const boost::asio::any_io_executor& exec, boost::asio::awaitable<T> coro,
                       std::chrono::milliseconds wait = 2s) {
  auto future = boost::asio::co_spawn(exec, std::move(coro), boost::asio::use_future);
  if (future.wait_for(wait) != std::future_status::ready) {
    ADD_FAILURE() << "coroutine did not finish in time";
    return std::nullopt;
  }
  return future.get();
}

// Keeps what a listener hands to its handler, for the test to take in order. The handler shares
// the queue, so a connection that arrives after the test is done finds it still there.
class Accepted {
 public:
  transport::internet::ConnHandler Handler() {
    return [q = q_](common::Context, transport::internet::ConnectionPtr conn) -> boost::asio::awaitable<void> {
      std::lock_guard lock(q->mu);
      q->conns.push_back(std::move(conn));
      q->cv.notify_all();
      co_return;
    };
  }
  transport::internet::ConnectionPtr Next(std::chrono::milliseconds wait = 2s) {
    std::unique_lock lock(q_->mu);
    if (!q_->cv.wait_for(lock, wait, [&] { return !q_->conns.empty(); })) return nullptr;
    auto conn = std::move(q_->conns.front());
    q_->conns.pop_front();
    return conn;
  }

 private:
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<transport::internet::ConnectionPtr> conns;
  };
  std::shared_ptr<Queue> q_ = std::make_shared<Queue>();
};

// Reads from a connection on its own executor until `want` bytes came: the text, with "error: "
// and the cause appended if the connection failed first, or "timeout".
inline std::string ReadText(const transport::internet::ConnectionPtr& conn, std::size_t want) {
  auto coro = [](transport::internet::ConnectionPtr c, std::size_t want) -> boost::asio::awaitable<std::string> {
    std::string out;
    std::array<std::uint8_t, 4096> buf{};
    while (out.size() < want) {
      auto n = co_await c->Read(buf);
      if (!n) co_return out + "error: " + n.error().Text();
      out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    co_return out;
  };
  return RunOn(conn->GetExecutor(), coro(conn, want), 5s).value_or("timeout");
}

// Writes `text` to a connection on its own executor: "ok", the error's text, "short write" or
// "timeout".
inline std::string WriteText(const transport::internet::ConnectionPtr& conn, std::string text) {
  auto coro = [](transport::internet::ConnectionPtr c, std::string t) -> boost::asio::awaitable<std::string> {
    auto n = co_await c->Write({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
    if (!n) co_return n.error().Text();
    co_return *n == t.size() ? "ok" : "short write";
  };
  return RunOn(conn->GetExecutor(), coro(conn, std::move(text)), 5s).value_or("timeout");
}

}  // namespace zerran::testing
