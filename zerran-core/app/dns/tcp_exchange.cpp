/*
 * Sends one DNS query over a fresh TCP connection and reads one answer, within a deadline.
 * Exchange does the work in strict order: connect, write the length and query, read the length,
 * read the body, parse, compare ids. ExchangeOverTCP races it against a timer, so the individual
 * steps need no time limits of their own.
 */
#include "zerran-core/app/dns/tcp_exchange.h"

#include <array>
#include <cstdint>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "zerran-core/app/dns/errors.h"

namespace zerran::app::dns {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kTcpAsTuple = asio::as_tuple(asio::use_awaitable);

// The query is taken by value, so it lives in the coroutine's frame while the writes refer to its
// bytes.
asio::awaitable<Result<Response>> Exchange(tcp::endpoint server, std::string query) {
  tcp::socket socket(co_await asio::this_coro::executor);
  if (auto [ec] = co_await socket.async_connect(server, kTcpAsTuple); ec) {
    co_return unexpected(NewError("cannot connect over TCP").WithCode(ec));
  }
  // The id read below needs the first two bytes, and the length prefix cannot express more than
  // 65535.
  if (query.size() < 2 || query.size() > 0xffff) co_return unexpected(NewError("query of ", query.size(), " bytes"));
  // High byte first: a query of 300 bytes is announced as 1, 44, since 1 * 256 + 44 = 300.
  const std::array<std::uint8_t, 2> length{static_cast<std::uint8_t>(query.size() >> 8), static_cast<std::uint8_t>(query.size())};
  const std::array<asio::const_buffer, 2> out{asio::buffer(length), asio::buffer(query)};
  if (auto [ec, n] = co_await asio::async_write(socket, out, kTcpAsTuple); ec) {
    co_return unexpected(NewError("cannot send over TCP").WithCode(ec));
  }
  const std::uint16_t id = static_cast<std::uint16_t>(static_cast<std::uint8_t>(query[0]) << 8 | static_cast<std::uint8_t>(query[1]));
  std::array<std::uint8_t, 2> size_bytes{};
  // async_read completes only when the buffer is full or an error occurs, so a connection closed
  // early appears as an error and not as a short count.
  if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(size_bytes), kTcpAsTuple); ec) {
    co_return unexpected(NewError("no answer over TCP").WithCode(ec));
  }
  // A length of zero reads nothing more and leaves the empty message for ParseResponse to judge.
  std::vector<std::uint8_t> wire(static_cast<std::size_t>(size_bytes[0] << 8 | size_bytes[1]));
  if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(wire), kTcpAsTuple); ec) {
    co_return unexpected(NewError("answer over TCP cut short").WithCode(ec));
  }
  auto response = ParseResponse(wire);
  if (!response) co_return unexpected(std::move(response.error()));
  // The answer must carry the id found in the query's first two bytes.
  if (response->id != id) co_return unexpected(NewError("answer over TCP to another question (id ", response->id, ")"));
  co_return response;
}

}  // namespace

asio::awaitable<Result<Response>> ExchangeOverTCP(tcp::endpoint server, std::string query,
                                                  std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  using namespace asio::experimental::awaitable_operators;
  // Named before the co_await: temporaries inside it are what our compiler mishandles.
  auto exchange = Exchange(server, std::move(query));
  // The first side to finish wins and the other is cancelled. Both report failure as a value, not
  // an exception, so a failed exchange also ends the race at once instead of waiting for the
  // timer. Index 0 is the exchange and index 1 the timer.
  auto which = co_await (std::move(exchange) || timer.async_wait(kTcpAsTuple));
  if (which.index() == 1) {
    co_return unexpected(NewError("no answer over TCP before the deadline").WithCode(std::make_error_code(std::errc::timed_out)));
  }
  co_return std::move(std::get<0>(which));
}

}  // namespace zerran::app::dns
