#pragma once
// Connections over the platform's stream sockets (TCP and local), with scattered reads and
// gathered writes so that the buffer readers and writers move several Buffers per system call.
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "zerran-core/transport/internet/connection.h"

namespace zerran::transport::internet {

// `remote`: the peer's address when the caller already has it (from accept or connect).
ConnectionPtr NewSocketConnection(boost::asio::ip::tcp::socket socket,
                                  std::optional<boost::asio::ip::tcp::endpoint> remote = std::nullopt);
// A socket accepted by a listener that set no-delay on itself, which accepted sockets inherit.
ConnectionPtr NewAcceptedSocketConnection(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer);
ConnectionPtr NewSocketConnection(boost::asio::local::stream_protocol::socket socket);

// The socket's descriptor when `conn` is a socket connection, else -1 (for socket options).
int NativeHandle(const Connection& conn);

}  // namespace zerran::transport::internet
