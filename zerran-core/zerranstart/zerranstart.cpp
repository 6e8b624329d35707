/*
 * Turns JSON text into an engine by decoding, building and creating in that order, stopping at the
 * first failure, and reads single counters back from such an engine.
 */
#include "zerran-core/zerranstart/zerranstart.h"

#include "zerran-core/core/config.pb.h"
#include "zerran-core/features/stats/stats.h"
#include "zerran-core/infra/conf/config.h"
#include "zerran-core/zerranstart/errors.h"

namespace zerran::zerranstart {

Result<std::shared_ptr<core::Server>> StartZerran(std::string_view json) {
  auto doc = infra::conf::DecodeJSONConfig(json);
  // Decode and build errors go to the caller unchanged; only a creation error is wrapped.
  if (!doc) return unexpected(std::move(doc.error()));
  auto config = doc->Build();
  if (!config) return unexpected(std::move(config.error()));
  auto server = core::Instance::New(*config);
  if (!server) return unexpected(NewError("failed to create server").Base(std::move(server.error())));
  return std::shared_ptr<core::Server>(std::move(*server));
}

std::optional<std::int64_t> CounterValue(const core::Server& server, const std::string& name) {
  // Features are looked up on core::Instance, so any other kind of Server yields nullopt.
  const auto* instance = dynamic_cast<const core::Instance*>(&server);
  if (!instance) return std::nullopt;
  auto stats = instance->GetFeature<features::stats::Manager>();
  if (!stats) return std::nullopt;
  auto counter = stats->GetCounter(name);
  if (!counter) return std::nullopt;
  return counter->Value();
}

}  // namespace zerran::zerranstart
