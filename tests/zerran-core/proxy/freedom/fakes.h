/*
 * Gives the handler under test real sockets to talk to and fixed answers to its questions. The two
 * servers bind in their constructors and spawn their loops on the caller's io_context, so they can
 * be connected to at once but reply only while that context runs. A test copies a server's
 * Endpoint() into FakeDialer, whose Dial picks the TCP or UDP target by network alone and wraps
 * the connected socket as a Connection. FakeDNS and FixedPolicy return what they were built with.
 * FakeDNS takes a lock; the dialer's fields are plain and belong to the thread running the
 * context.
 */
#pragma once
// Loopback peers and fake engine pieces for the direct outbound's tests.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "zerran-core/common/net/socket_addr.h"
#include "zerran-core/features/dns/dns.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/transport/internet/dialer.h"
#include "zerran-core/transport/internet/socket_connection.h"

namespace zerran::proxy::freedom::fakes {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
// Makes awaited operations return their error code in a tuple instead of throwing, so the result
// can be unpacked and tested in place.
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

enum class Peer {
  EchoOnceThenClose,  // answers the first read with the same bytes, then closes
  CloseAtOnce,
  Silent,  // keeps the connection open and never says anything
};

// A loopback TCP server whose every connection behaves as `peer`.
class TcpServer {
 public:
  TcpServer(asio::io_context& io, Peer peer) : acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), peer_(peer) {
    asio::co_spawn(io, Accept(), asio::detached);
  }
  tcp::endpoint Endpoint() const { return acceptor_.local_endpoint(); }

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      // Destroying the server cancels the pending accept with an error, and returning here ends
      // the loop without using the members again.
      if (ec) co_return;
      auto s = std::make_shared<tcp::socket>(std::move(socket));
      switch (peer_) {
        case Peer::EchoOnceThenClose: asio::co_spawn(acceptor_.get_executor(), EchoOnce(s), asio::detached); break;
        case Peer::CloseAtOnce: s->close(); break;
        // Without held_ the last reference would go at the end of this iteration and the socket
        // would close; kept here, it stays open as long as the server.
        case Peer::Silent: held_.push_back(s); break;
      }
    }
  }
  static asio::awaitable<void> EchoOnce(std::shared_ptr<tcp::socket> s) {
    std::array<char, 4096> data;
    // A single read takes what has arrived, at most 4096 bytes, so a longer message is echoed only
    // in part.
    auto [ec, n] = co_await s->async_read_some(asio::buffer(data), kTuple);
    if (!ec) co_await asio::async_write(*s, asio::buffer(data.data(), n), kTuple);
    s->close();
  }

  tcp::acceptor acceptor_;
  Peer peer_;
  std::vector<std::shared_ptr<tcp::socket>> held_;
};

// A loopback UDP server that sends every datagram back.
class UdpEchoServer {
 public:
  explicit UdpEchoServer(asio::io_context& io) : socket_(io, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io, Serve(), asio::detached);
  }
  udp::endpoint Endpoint() const { return socket_.local_endpoint(); }

 private:
  asio::awaitable<void> Serve() {
    std::array<char, 4096> data;
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(data), from, kTuple);
      if (ec) co_return;
      // Sends exactly the n bytes received in one send, so the datagram comes back with its own
      // length.
      co_await socket_.async_send_to(asio::buffer(data.data(), n), from, kTuple);
    }
  }
  udp::socket socket_;
};

// A connected UDP socket as a connection: one datagram per read and per write.
class UdpConnection final : public transport::internet::Connection,
                            public common::buf::PacketSource,
                            public common::buf::PacketSink {
 public:
  // The socket must already be connected: the reads and writes name no address, and RemoteAddr
  // asks the socket for its peer.
  explicit UdpConnection(udp::socket s) : socket_(std::move(s)) {}
  asio::awaitable<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    auto [ec, n] = co_await socket_.async_receive(asio::buffer(out.data(), out.size()), kTuple);
    if (ec) co_return unexpected(Error(std::error_code(ec.value(), std::system_category())));
    co_return n;
  }
  asio::awaitable<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    auto [ec, n] = co_await socket_.async_send(asio::buffer(bytes.data(), bytes.size()), kTuple);
    if (ec) co_return unexpected(Error(std::error_code(ec.value(), std::system_category())));
    co_return n;
  }
  Result<void> Close() override {
    boost::system::error_code ec;
    socket_.close(ec);
    return {};
  }
  common::net::Destination LocalAddr() const override { return common::net::DestinationFromAddr(socket_.local_endpoint()); }
  common::net::Destination RemoteAddr() const override { return common::net::DestinationFromAddr(socket_.remote_endpoint()); }
  // Accepts a deadline but sets none, so a pending Read ends through data, an error or Close.
  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point>) override { return {}; }
  // The socket's get_executor is not const, hence the cast.
  asio::any_io_executor GetExecutor() const override { return const_cast<udp::socket&>(socket_).get_executor(); }

 private:
  udp::socket socket_;
};

// Dials the test's loopback servers whatever the destination says, and records what it was asked.
// The first dials fail with the given texts.
class FakeDialer final : public transport::internet::Dialer {
 public:
  asio::awaitable<Result<transport::internet::ConnectionPtr>> Dial(common::Context, common::net::Destination dest) override {
    dials.push_back(dest);
    // The attempt is recorded first, so its count picks the text. With failures {"x", "y"}, dial 1
    // gives "x", dial 2 gives "y", and dial 3 is past the list and connects. Clearing dials starts
    // the list again.
    if (dials.size() <= failures.size()) co_return unexpected(Error("fake", failures[dials.size() - 1]));
    auto executor = co_await asio::this_coro::executor;
    if (dest.network == common::net::Network::UDP) {
      udp::socket s(executor);
      // Connecting UDP sends nothing; it fixes the peer for UdpConnection's sends and receives.
      auto [ec] = co_await s.async_connect(udp_target, kTuple);
      if (ec) co_return unexpected(Error("fake", ec.message()));
      co_return std::make_shared<UdpConnection>(std::move(s));
    }
    tcp::socket s(executor);
    auto [ec] = co_await s.async_connect(tcp_target, kTuple);
    if (ec) co_return unexpected(Error("fake", ec.message()));
    co_return transport::internet::NewSocketConnection(std::move(s));
  }
  std::optional<common::net::Address> Address() const override { return local; }

  std::vector<common::net::Destination> dials;
  std::vector<std::string> failures;
  tcp::endpoint tcp_target;
  udp::endpoint udp_target;
  // Empty by default; the domain strategy test sets it to steer which address family is looked up.
  std::optional<common::net::Address> local;
};

// Answers every lookup with `answer` and records which lookup was asked (from the resolver's
// threads, hence the lock).
class FakeDNS final : public features::PassiveFeature<features::dns::Client> {
 public:
  using IPs = std::vector<features::dns::IP>;
  explicit FakeDNS(Result<IPs> answer) : answer_(std::move(answer)) {}
  Result<IPs> LookupIP(const std::string& d) override { return Record("IP", d); }
  Result<IPs> LookupIPv4(const std::string& d) override { return Record("IPv4", d); }
  Result<IPs> LookupIPv6(const std::string& d) override { return Record("IPv6", d); }
  std::vector<std::string> Calls() const {
    // Returns a copy made under the lock, so the caller can compare it without racing a lookup.
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // Stores the lookup kind and domain as one string, such as "IPv4 example.test". The three kinds
  // share one answer, so a test learns which was asked from Calls and not from the addresses.
  Result<IPs> Record(const char* kind, const std::string& domain) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::string(kind) + " " + domain);
    return answer_;
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  Result<IPs> answer_;
};

// Every level gets the same session policy.
class FixedPolicy final : public features::PassiveFeature<features::policy::Manager> {
 public:
  explicit FixedPolicy(features::policy::Session s) : s_(s) {}
  features::policy::Session ForLevel(std::uint32_t) const override { return s_; }
  features::policy::System ForSystem() const override { return {}; }

 private:
  features::policy::Session s_;
};

}  // namespace zerran::proxy::freedom::fakes
