// The "gun" transport is known by its settings only: this build has no dialer or listener for
// it, so stream settings naming it fail with "gun dialer not registered" and the like.
#include "zerran-core/transport/internet/grpc/config.pb.h"
#include "zerran-core/transport/internet/registry.h"

namespace zerran::transport::internet::grpc {
namespace {

const bool registered =
    RegisterProtocolConfigCreator("gun", [] { return std::make_unique<::zerran::core::transport::internet::grpc::Config>(); });

}  // namespace
}  // namespace zerran::transport::internet::grpc
