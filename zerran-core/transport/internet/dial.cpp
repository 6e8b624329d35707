/*
 * Routes an outgoing connection by its destination network or by what the context carries, then
 * awaits a dialer that does the actual work. Dial looks a transport up in the registry by name,
 * while DialSystem chooses between a tagged outbound and the system dialer. Failures found here
 * are returned as error Results, and the chosen dialer's own result passes through untouched.
 */
#include "zerran-core/transport/internet/dial.h"

#include "zerran-core/common/session/context.h"
#include "zerran-core/transport/internet/errors.h"
#include "zerran-core/transport/internet/registry.h"
#include "zerran-core/transport/internet/system_dialer.h"
#include "zerran-core/transport/internet/tagged.h"

namespace zerran::transport::internet {

boost::asio::awaitable<Result<ConnectionPtr>> Dial(common::Context ctx, common::net::Destination dest,
                                                   MemoryStreamConfigPtr settings) {
  using common::net::Network;
  if (dest.network == Network::TCP) {
    // The lookup below dereferences settings, so a null pointer has to be replaced first. The UDP
    // branch looks up a fixed name and passes settings on as it got them, null included.
    if (!settings) {
      auto defaults = ToMemoryStreamConfig(ctx, nullptr);
      if (!defaults) co_return unexpected(NewError("failed to create default stream settings").Base(std::move(defaults.error())));
      settings = std::move(*defaults);
    }
    const DialFunc* dial = FindTransportDialer(settings->protocol_name);
    if (dial == nullptr) co_return unexpected(NewError(settings->protocol_name, " dialer not registered").AtError());
    co_return co_await (*dial)(std::move(ctx), std::move(dest), std::move(settings));
  }
  if (dest.network == Network::UDP) {
    const DialFunc* dial = FindTransportDialer("udp");
    if (dial == nullptr) co_return unexpected(NewError("UDP dialer not registered").AtError());
    co_return co_await (*dial)(std::move(ctx), std::move(dest), std::move(settings));
  }
  co_return unexpected(NewError("unknown network ", dest.network));
}

boost::asio::awaitable<Result<ConnectionPtr>> DialSystem(common::Context ctx, common::net::Destination dest,
                                                         std::shared_ptr<const SocketConfig> sockopt) {
  common::net::Address source;
  // Without an outbound record in the context, source keeps its default-constructed value. It
  // reaches only the system dialer: the tagged path below uses neither source nor sockopt.
  if (auto outbound = common::session::OutboundFromContext(ctx)) source = outbound->gateway;
  if (auto tag = common::session::GetTransportLayerProxyTagFromContext(ctx); !tag.empty()) {
    co_return co_await DialTaggedOutbound(std::move(ctx), std::move(dest), std::move(tag));
  }
  co_return co_await EffectiveSystemDialer().Dial(std::move(ctx), std::move(source), std::move(dest), std::move(sockopt));
}

}  // namespace zerran::transport::internet
