// The "quic" transport is known by its settings only: this build has no dialer or listener for
// it, so stream settings naming it fail with "quic dialer not registered" and the like.
#include "zerran-core/transport/internet/quic/config.pb.h"
#include "zerran-core/transport/internet/registry.h"

namespace zerran::transport::internet::quic {
namespace {

const bool registered =
    RegisterProtocolConfigCreator("quic", [] { return std::make_unique<::zerran::core::transport::internet::quic::Config>(); });

}  // namespace
}  // namespace zerran::transport::internet::quic
