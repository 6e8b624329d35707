/*
 * Supplies the fallbacks: an awaitable wrapper over PickRoute and a router that never decides.
 */
#include "zerran-core/features/routing/router.h"

namespace zerran::features::routing {

Error ErrNoClue() { return common::errors::Sentinel(common::errors::Errc::no_clue); }

// Completes without suspending, so a PickRoute that blocks needs an override.
boost::asio::awaitable<Result<std::shared_ptr<Route>>> Router::AsyncPickRoute(std::shared_ptr<const Context> ctx) {
  co_return PickRoute(*ctx);
}

Result<std::shared_ptr<Route>> DefaultRouter::PickRoute(const Context&) { return unexpected(ErrNoClue()); }

}  // namespace zerran::features::routing
