#pragma once
// The log control service: RestartLogger closes and starts the engine's log feature again, so a
// rotated log file is reopened. Made from "zerran.core.app.log.command.Config".
#include <memory>

#include "zerran-core/app/commander/service.h"
#include "zerran-core/common/context/context.h"

namespace zerran::core::app::log::command {
class Config;
}

namespace zerran::app::log::command {

Result<std::shared_ptr<commander::Service>> NewLoggerService(const common::Context& ctx,
                                                            const core::app::log::command::Config& config);

}  // namespace zerran::app::log::command
