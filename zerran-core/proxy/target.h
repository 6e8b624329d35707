#pragma once
// What an inbound that relays a plain byte stream sends its client's bytes to: the connection the
// outbound gave back, or else the dispatched link (see transport/internet/handover.h).
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/transport/internet/handover.h"
#include "zerran-core/transport/link.h"

namespace zerran::proxy {

struct Target {
  // Set when the outbound gave its connection back: the link's pipes then serve nothing.
  std::optional<transport::internet::Handover::Given> given;
  transport::Link link;
};

// Dispatches `ctx` to `dest`, asking for the outbound's connection; waits for it only when the
// dispatcher took the request, which it does only when nothing must see the bytes on the way.
boost::asio::awaitable<Result<Target>> DispatchForConnection(features::routing::Dispatcher& dispatcher,
                                                             common::Context ctx, common::net::Destination dest);

}  // namespace zerran::proxy
