#pragma once
// Listening behind a load balancer that speaks the PROXY protocol: every accepted connection must
// begin with a version 1 or 2 header, whose addresses then stand as the connection's remote and
// local addresses. The header is read before the connection's handler runs, on the connection's
// own executor; a connection without a valid header still reaches the handler, and its first read
// fails with the reason.
#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/transport/internet/connection.h"
#include "zerran-core/transport/internet/system_listener.h"

namespace zerran::transport::internet::proxyproto {

// A client that sends nothing is not waited for longer than this.
inline constexpr std::chrono::seconds kHeaderTimeout{10};

std::shared_ptr<SystemListener> WrapListener(std::shared_ptr<SystemListener> inner,
                                             std::chrono::steady_clock::duration header_timeout = kHeaderTimeout);

// Reads the header off `conn` and returns the connection as the handler should see it.
boost::asio::awaitable<ConnectionPtr> ReadHeader(ConnectionPtr conn, std::chrono::steady_clock::duration timeout);

}  // namespace zerran::transport::internet::proxyproto
