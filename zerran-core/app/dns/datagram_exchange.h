#pragma once
// How a classic query reaches its server: datagrams out and back over one exchange that belongs to
// that query alone, so an answer meant for another query never reaches it. Destroying the
// exchange ends it at once (the socket closes, or the routed link is interrupted and with it the
// outbound's session).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "zerran-core/common/errors/errors.h"

namespace zerran::app::dns {

class DatagramExchange {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~DatagramExchange() = default;
  // One datagram to the server.
  virtual boost::asio::awaitable<Result<void>> Send(std::span<const std::uint8_t> message) = 0;
  // The next datagram from the server; an error whose code is timed_out once `deadline` passes.
  virtual boost::asio::awaitable<Result<std::vector<std::uint8_t>>> Receive(Clock::time_point deadline) = 0;
};

// Opens the exchange for one query to `server`.
using OpenExchange =
    std::function<boost::asio::awaitable<Result<std::unique_ptr<DatagramExchange>>>(boost::asio::ip::udp::endpoint server)>;

// A socket of the query's own, connected to the server, on the awaiting coroutine's executor.
boost::asio::awaitable<Result<std::unique_ptr<DatagramExchange>>> OpenSocketExchange(boost::asio::ip::udp::endpoint server);

}  // namespace zerran::app::dns
