/*
 * Stores the transport settings in a context and reads them back through one private key.
 */
#include "zerran-core/transport/global.h"

#include "zerran-core/transport/config.pb.h"

namespace zerran::transport {
namespace {

const common::ContextKey<core::transport::Config> kGlobalTransportKey{"global transport settings"};

}  // namespace

common::Context ContextWithGlobalTransportSettings(const common::Context& ctx, const core::transport::Config& config) {
  // The context holds its own copy, so later changes to the caller's config do not reach it.
  return ctx.With(kGlobalTransportKey, std::make_shared<core::transport::Config>(config));
}

std::shared_ptr<const core::transport::Config> GlobalTransportSettings(const common::Context& ctx) {
  return ctx.GetShared(kGlobalTransportKey);
}

}  // namespace zerran::transport
