#include "zerran-core/proxy/target.h"

#include <memory>

namespace zerran::proxy {

namespace internet = transport::internet;

boost::asio::awaitable<Result<Target>> DispatchForConnection(features::routing::Dispatcher& dispatcher,
                                                             common::Context ctx, common::net::Destination dest) {
  auto handover = std::make_shared<internet::Handover>();
  // Named, then moved: a temporary beside co_await is not safe with our compiler.
  auto asking = internet::ContextWithHandover(ctx, handover);
  auto link = co_await dispatcher.Dispatch(std::move(asking), std::move(dest));
  if (!link) co_return unexpected(std::move(link.error()));
  // A dispatcher that did not take the request has refused it, so no later dispatch can.
  handover->Refuse();
  if (!handover->Bound()) co_return Target{.given = std::nullopt, .link = std::move(*link)};
  auto given = co_await handover->Outcome();
  // Given: the outbound has ended its side of the link already.
  if (given) co_return Target{.given = std::move(given), .link = {}};
  co_return Target{.given = std::nullopt, .link = std::move(*link)};
}

}  // namespace zerran::proxy
