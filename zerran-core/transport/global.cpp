#include "zerran-core/transport/global.h"

#include <atomic>

#include "zerran-core/transport/config.pb.h"

namespace zerran::transport {
namespace {

std::atomic<std::shared_ptr<const core::transport::Config>>& Slot() {
  static std::atomic<std::shared_ptr<const core::transport::Config>> slot;
  return slot;
}

}  // namespace

void ApplyGlobalTransportSettings(const core::transport::Config& config) {
  Slot().store(std::make_shared<const core::transport::Config>(config));
}

std::shared_ptr<const core::transport::Config> GlobalTransportSettings() { return Slot().load(); }

}  // namespace zerran::transport
