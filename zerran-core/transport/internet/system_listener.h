#pragma once
// The default listener: platform stream listeners (TCP or UNIX) and datagram sockets with the
// socket options applied. A stream listener lives on one engine executor; each accepted socket is
// handed to an executor the caller picks once the connection has come, so connections spread over
// the engine's threads by their load at that moment.
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/transport/internet/connection.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::transport::internet {

class SystemListener {
 public:
  virtual ~SystemListener() = default;
  // Where Accept must be awaited.
  virtual boost::asio::any_io_executor Executor() const = 0;
  // The next connection, its I/O served by the executor `place` gives just before the accept that
  // takes it (it may be asked again when no connection was there after all). Failures carry the
  // system error code.
  using Place = std::function<boost::asio::any_io_executor()>;
  virtual boost::asio::awaitable<Result<ConnectionPtr>> Accept(const Place& place) = 0;
  // Makes an accepted connection ready for its handler, awaited on the connection's executor
  // before the handler sees it (the PROXY protocol wrapper reads its header here).
  virtual boost::asio::awaitable<ConnectionPtr> Prepare(ConnectionPtr conn) { co_return conn; }
  virtual common::net::Destination Addr() const = 0;
  // Once closed, pending and later accepts fail; safe from any thread and waits until the socket
  // is closed, so the address is free again when it returns.
  virtual Result<void> Close() = 0;
  virtual bool Closed() const = 0;
};

// Listens on a TCP address (IPv4 or IPv6; "::" also takes IPv4) or a UNIX socket path (the
// address's domain text; "@name" is an abstract name; a stale socket file is removed first, any
// other file is left alone and the listen fails). The inbound socket options are applied to TCP
// listeners (failures logged as "failed to apply socket options to incoming connection"); with
// AcceptProxyProtocol the result expects a PROXY protocol header on every connection.
Result<std::shared_ptr<SystemListener>> ListenSystem(const common::Context& ctx, const common::net::Destination& addr,
                                                     const SocketConfig* sockopt);

// A datagram socket bound to `addr`, its I/O on `exec`.
Result<boost::asio::ip::udp::socket> ListenSystemPacket(const boost::asio::any_io_executor& exec,
                                                        const boost::asio::ip::udp::endpoint& addr,
                                                        const SocketConfig* sockopt);

}  // namespace zerran::transport::internet
