/*
 * Sends datagrams one at a time from a single loopback socket, so all have the same source port,
 * and collects one entry for each in the order given.
 */
#include "support/udp_round_trips.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <array>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace zerran::testing {

std::vector<std::string> UdpRoundTrips(std::uint16_t to, const std::vector<std::string>& datagrams) {
  namespace asio = boost::asio;
  using udp = asio::ip::udp;
  asio::io_context io;
  udp::socket s(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  timeval wait{5, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const udp::endpoint door(asio::ip::make_address("127.0.0.1"), to);
  std::vector<std::string> back;
  for (const auto& d : datagrams) {
    // Without an error code argument a failed send throws, and the results so far are lost.
    s.send_to(asio::buffer(d), door);
    std::array<char, 4096> buf{};
    udp::endpoint from;
    boost::system::error_code ec;
    auto n = s.receive_from(asio::buffer(buf), from, 0, ec);
    // A failed receive and an empty answer both give "".
    back.push_back(ec ? std::string() : std::string(buf.data(), n));
  }
  return back;
}

}  // namespace zerran::testing
