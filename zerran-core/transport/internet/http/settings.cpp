// The "http" transport is known by its settings only: this build has no dialer or listener for
// it, so stream settings naming it fail with "http dialer not registered" and the like.
#include "zerran-core/transport/internet/http/config.pb.h"
#include "zerran-core/transport/internet/registry.h"

namespace zerran::transport::internet::http {
namespace {

const bool registered =
    RegisterProtocolConfigCreator("http", [] { return std::make_unique<::zerran::core::transport::internet::http::Config>(); });

}  // namespace
}  // namespace zerran::transport::internet::http
