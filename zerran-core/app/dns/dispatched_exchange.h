#pragma once
// The routed exchange: a query's datagrams go through the engine's dispatcher, from a session whose
// inbound record carries the resolver's tag, so routing rules on that inbound tag choose the
// outbound that carries them.
#include <memory>
#include <string>

#include "zerran-core/app/dns/datagram_exchange.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/features/routing/dispatcher.h"

namespace zerran::app::dns {

// The dispatch itself runs on one of the engine's threads (the routing and the outbound's session
// stay there); the returned exchange may be used from any executor, since the link's pipes are safe
// across threads. `ctx` is the engine's context. The engine thread holds the awaiting executor's
// context as work until it has let go of the dispatch, so that context must run until it runs out
// of work before it is destroyed (the classic server's `io_context` does).
boost::asio::awaitable<Result<std::unique_ptr<DatagramExchange>>> OpenDispatchedExchange(
    std::shared_ptr<features::routing::Dispatcher> dispatcher, common::Context ctx, std::string inbound_tag,
    boost::asio::ip::udp::endpoint server);

}  // namespace zerran::app::dns
