// The "mkcp" transport is known by its settings only: this build has no dialer or listener for
// it, so stream settings naming it fail with "mkcp dialer not registered" and the like.
#include "zerran-core/transport/internet/kcp/config.pb.h"
#include "zerran-core/transport/internet/registry.h"

namespace zerran::transport::internet::kcp {
namespace {

const bool registered =
    RegisterProtocolConfigCreator("mkcp", [] { return std::make_unique<::zerran::core::transport::internet::kcp::Config>(); });

}  // namespace
}  // namespace zerran::transport::internet::kcp
