// The HTTP request/response disguise is not carried by this build. Its record is still known, so
// that a configuration naming it fails with a reason instead of dialing without the disguise.
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/transport/internet/authenticator.h"
#include "zerran-core/transport/internet/headers/http/config.pb.h"

namespace zerran::transport::internet::headers::http {
namespace {

inline constexpr common::errors::Origin NewError{"transport/internet/headers/http"};
using Config = ::zerran::core::transport::internet::headers::http::Config;

const bool registered = common::RegisterConfig<Config>(
    [](const common::Context&, const Config&) -> Result<std::shared_ptr<ConnectionAuthenticator>> {
      return unexpected(NewError("HTTP header obfuscation is not supported by this build"));
    });

}  // namespace
}  // namespace zerran::transport::internet::headers::http
