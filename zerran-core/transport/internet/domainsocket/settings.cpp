// The "domainsocket" transport is known by its settings only: this build has no dialer or listener for
// it, so stream settings naming it fail with "domainsocket dialer not registered" and the like.
#include "zerran-core/transport/internet/domainsocket/config.pb.h"
#include "zerran-core/transport/internet/registry.h"

namespace zerran::transport::internet::domainsocket {
namespace {

const bool registered =
    RegisterProtocolConfigCreator("domainsocket", [] { return std::make_unique<::zerran::core::transport::internet::domainsocket::Config>(); });

}  // namespace
}  // namespace zerran::transport::internet::domainsocket
