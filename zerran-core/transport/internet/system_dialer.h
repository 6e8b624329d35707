#pragma once
// The dialer that opens real sockets. One process-wide instance serves every dial; it connects
// on the calling coroutine's executor, so the connection's I/O stays on the caller's thread.
#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/transport/internet/connection.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::transport::internet {

class SystemDialer {
 public:
  virtual ~SystemDialer() = default;
  // `source` is the local address to send from; absent, a domain or 0.0.0.0 lets the system pick.
  virtual boost::asio::awaitable<Result<ConnectionPtr>> Dial(common::Context ctx, common::net::Address source,
                                                             common::net::Destination dest,
                                                             std::shared_ptr<const SocketConfig> sockopt) = 0;
};

// A UDP destination without a bind address in the socket options gets an unconnected datagram
// socket (see packet_connection.h); everything else is connected within the connect timeout,
// trying the destination's addresses in the resolver's order. Socket options that fail are
// logged ("failed to apply socket options") and the dial goes on.
class DefaultSystemDialer final : public SystemDialer {
 public:
  static constexpr std::chrono::seconds kConnectTimeout{16};

  explicit DefaultSystemDialer(std::chrono::steady_clock::duration connect_timeout = kConnectTimeout)
      : connect_timeout_(connect_timeout) {}

  boost::asio::awaitable<Result<ConnectionPtr>> Dial(common::Context ctx, common::net::Address source,
                                                     common::net::Destination dest,
                                                     std::shared_ptr<const SocketConfig> sockopt) override;

 private:
  std::chrono::steady_clock::duration connect_timeout_;
};

// The process-wide instance.
SystemDialer& EffectiveSystemDialer();

}  // namespace zerran::transport::internet
