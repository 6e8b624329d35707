#pragma once
// The dispatcher an inbound handler gives its workers: requests for the multiplexing address go
// to the multiplexing server, everything else to the engine's dispatcher unchanged.
#include <memory>

#include "zerran-core/features/routing/dispatcher.h"

namespace zerran::app::proxyman::inbound {

// The engine's dispatcher is looked up once the engine has it (RequireFeatures).
Result<std::shared_ptr<features::routing::Dispatcher>> NewDispatcherFront(const common::Context& ctx);

}  // namespace zerran::app::proxyman::inbound
