#pragma once
// One question and its answer over TCP, each message behind a two-byte length: how a classic
// name server gives an answer that did not fit a UDP datagram (the reply came truncated).
#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "zerran-core/app/dns/message.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::app::dns {

// Sends the query in wire form and reads one response with the query's id. Fails with a
// timed_out error past `deadline`, the connection's error, or the decoding error of the answer.
boost::asio::awaitable<Result<Response>> ExchangeOverTCP(boost::asio::ip::tcp::endpoint server, std::string query,
                                                         std::chrono::steady_clock::time_point deadline);

}  // namespace zerran::app::dns
