#pragma once
// The statistics control service: counters by name or pattern, and this process's figures.
// Made from "zerran.core.app.stats.command.Config" and served by the control API.
#include <memory>

#include "zerran-core/app/commander/service.h"
#include "zerran-core/common/context/context.h"

namespace zerran::core::app::stats::command {
class Config;
}

namespace zerran::app::stats::command {

Result<std::shared_ptr<commander::Service>> NewStatsService(const common::Context& ctx,
                                                           const core::app::stats::command::Config& config);

}  // namespace zerran::app::stats::command
