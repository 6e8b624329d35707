// The direct exchange: a UDP socket of the query's own, connected to the server.
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/app/dns/datagram_exchange.h"
#include "zerran-core/app/dns/errors.h"
#include "zerran-core/transport/internet/before_deadline.h"

namespace zerran::app::dns {
namespace {

namespace asio = boost::asio;

// The length field of UDP has 16 bits, so a buffer of this size receives a datagram without
// cutting it.
constexpr std::size_t kLargestDatagram = 65535;
// Makes operations return their error code in a tuple instead of throwing, so failures can become
// Result values.
constexpr auto kSocketAsTuple = asio::as_tuple(asio::use_awaitable);

// Owns a socket that OpenSocketExchange has already connected, which is why sending and receiving
// name no endpoint.
class SocketExchange final : public DatagramExchange {
 public:
  explicit SocketExchange(asio::ip::udp::socket socket) : socket_(std::move(socket)) {}

  // The message is not copied, so its bytes must stay alive until the send has completed.
  asio::awaitable<Result<void>> Send(std::span<const std::uint8_t> message) override {
    [[maybe_unused]] auto [ec, sent] = co_await socket_.async_send(asio::buffer(message.data(), message.size()), kSocketAsTuple);
    if (ec) co_return unexpected(NewError("cannot send").WithCode(ec));
    co_return Result<void>{};
  }

  asio::awaitable<Result<std::vector<std::uint8_t>>> Receive(Clock::time_point deadline) override {
    std::vector<std::uint8_t> datagram(kLargestDatagram);
    auto received = co_await transport::internet::BeforeDeadline<std::tuple<boost::system::error_code, std::size_t>>(
        deadline, [&](auto token) { return socket_.async_receive(asio::buffer(datagram), token); });
    // An empty result means the deadline came first; a socket error arrives inside the tuple and
    // is handled below.
    if (!received) co_return unexpected(Error(std::make_error_code(std::errc::timed_out)));
    const auto [ec, size] = *received;
    // A connected UDP socket reports the server's ICMP "port unreachable" as a refused receive.
    if (ec) co_return unexpected(NewError("cannot receive").WithCode(ec));
    // Cuts the buffer to what arrived, so a 120-byte answer is returned as 120 bytes.
    datagram.resize(size);
    co_return datagram;
  }

 private:
  asio::ip::udp::socket socket_;
};

}  // namespace

// Connecting a UDP socket sends nothing. It fixes the peer, so the system discards datagrams from
// other addresses.
asio::awaitable<Result<std::unique_ptr<DatagramExchange>>> OpenSocketExchange(asio::ip::udp::endpoint server) {
  asio::ip::udp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  // connect is skipped when open fails, so ec keeps the first error.
  if (socket.open(server.protocol(), ec); !ec) socket.connect(server, ec);
  if (ec) co_return unexpected(NewError("cannot reach the server").WithCode(ec));
  co_return std::make_unique<SocketExchange>(std::move(socket));
}

}  // namespace zerran::app::dns
