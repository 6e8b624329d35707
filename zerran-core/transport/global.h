#pragma once
// The deprecated top-level transport section. It belongs to the engine whose document has it: the
// engine puts it in its context, and stream settings built there fall back to it, so a second
// engine in the same process never inherits the first one's.
#include <memory>

#include "zerran-core/common/context/context.h"

namespace zerran::core::transport {
class Config;
}

namespace zerran::transport {

[[nodiscard]] common::Context ContextWithGlobalTransportSettings(const common::Context& ctx,
                                                                 const core::transport::Config& config);
// The settings the context's engine has, or nullptr.
std::shared_ptr<const core::transport::Config> GlobalTransportSettings(const common::Context& ctx);

}  // namespace zerran::transport
