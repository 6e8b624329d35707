// The "udp" dialer: a datagram socket through the system dialer with the settings' socket options.
#include "zerran-core/transport/internet/dial.h"
#include "zerran-core/transport/internet/registry.h"

namespace zerran::transport::internet::udp {
namespace {

boost::asio::awaitable<Result<ConnectionPtr>> Dial(common::Context ctx, common::net::Destination dest,
                                                   MemoryStreamConfigPtr settings) {
  std::shared_ptr<const SocketConfig> sockopt;
  if (settings) sockopt = settings->socket_settings;
  co_return co_await DialSystem(std::move(ctx), std::move(dest), std::move(sockopt));
}

const bool registered = RegisterTransportDialer("udp", &Dial);

}  // namespace
}  // namespace zerran::transport::internet::udp
