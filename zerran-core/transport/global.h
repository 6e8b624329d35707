#pragma once
// The deprecated top-level transport section, installed process-wide when a configuration has one.
#include <memory>

namespace zerran::core::transport {
class Config;
}

namespace zerran::transport {

void ApplyGlobalTransportSettings(const core::transport::Config& config);
// The installed settings, or nullptr.
std::shared_ptr<const core::transport::Config> GlobalTransportSettings();

}  // namespace zerran::transport
