/*
 * Wraps a UDP socket and one fixed remote endpoint as a Connection. Write sends to that endpoint,
 * while Read takes the next datagram that arrives and has two paths, with and without a deadline.
 * The deadline is stored state that Read looks at when it starts, so it has to be set before the
 * read it should limit.
 */
#include "zerran-core/transport/internet/packet_connection.h"

#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/net/socket_addr.h"
#include "zerran-core/transport/internet/before_deadline.h"
#include "zerran-core/transport/internet/socket_error.h"

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

class PacketConnection final : public Connection, public common::buf::PacketSource, public common::buf::PacketSink {
 public:
  PacketConnection(udp::socket socket, udp::endpoint remote) : socket_(std::move(socket)), remote_(remote) {
    // The error code form keeps a failed lookup from throwing; local_ then stays a default
    // Destination. The address is kept from here on, so LocalAddr does not ask the socket again.
    boost::system::error_code ec;
    auto local = socket_.local_endpoint(ec);
    if (!ec) local_ = common::net::DestinationFromAddr(local);
  }

  common::buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    auto buffer = asio::buffer(out.data(), out.size());
    // The receive call needs a place for the sender's address, but nothing reads it afterwards.
    udp::endpoint from;
    if (!deadline_) {
      auto [ec, n] = co_await socket_.async_receive_from(buffer, from, kTuple);
      if (ec) co_return unexpected(FromCode(ec));
      co_return n;
    }
    // A deadline already passed fails at once, even if a datagram is waiting in the socket.
    if (*deadline_ <= std::chrono::steady_clock::now()) co_return unexpected(Timeout());
    auto received = co_await BeforeDeadline<std::tuple<boost::system::error_code, std::size_t>>(
        *deadline_, [&](auto token) { return socket_.async_receive_from(buffer, from, token); });
    // An empty result means the deadline came first. A socket error arrives inside the tuple
    // instead and is checked separately below.
    if (!received) co_return unexpected(Timeout());
    auto [ec, n] = *received;
    if (ec) co_return unexpected(FromCode(ec));
    co_return n;
  }

  common::buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    auto [ec, n] = co_await socket_.async_send_to(asio::buffer(bytes.data(), bytes.size()), remote_, kTuple);
    if (ec) co_return unexpected(FromCode(ec));
    co_return n;
  }

  Result<void> Close() override {
    boost::system::error_code ec;
    socket_.close(ec);
    if (ec) return unexpected(FromCode(ec));
    return {};
  }

  common::net::Destination LocalAddr() const override { return local_; }
  common::net::Destination RemoteAddr() const override { return common::net::DestinationFromAddr(remote_); }

  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> at) override {
    // A receive already waiting without a deadline does not gain one from this call. An empty
    // value makes later reads wait without limit.
    deadline_ = at;
    return {};
  }

  // The socket's get_executor is not a const member in Asio, hence the cast inside this const
  // method.
  asio::any_io_executor GetExecutor() const override { return const_cast<udp::socket&>(socket_).get_executor(); }

 private:
  static Error Timeout() { return common::errors::Sentinel(common::errors::Errc::read_timeout); }

  udp::socket socket_;
  udp::endpoint remote_;
  common::net::Destination local_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace

ConnectionPtr NewPacketConnection(udp::socket socket, udp::endpoint remote) {
  return std::make_shared<PacketConnection>(std::move(socket), remote);
}

}  // namespace zerran::transport::internet
