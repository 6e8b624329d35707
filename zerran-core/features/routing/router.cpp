#include "zerran-core/features/routing/router.h"

namespace zerran::features::routing {

Error ErrNoClue() { return common::errors::Sentinel(common::errors::Errc::no_clue); }

Result<std::shared_ptr<Route>> DefaultRouter::PickRoute(const Context&) { return unexpected(ErrNoClue()); }

}  // namespace zerran::features::routing
