// The stream header that adds nothing: connections pass through unchanged.
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/transport/internet/authenticator.h"
#include "zerran-core/transport/internet/headers/noop/config.pb.h"

namespace zerran::transport::internet::headers::noop {
namespace {

using ConnectionConfig = ::zerran::core::transport::internet::headers::noop::ConnectionConfig;

// Both sides return the very pointer they were given, so no wrapper object sits in the read and
// write path.
class NoOpConnectionHeader final : public ConnectionAuthenticator {
 public:
  ConnectionPtr Client(ConnectionPtr conn) override { return conn; }
  ConnectionPtr Server(ConnectionPtr conn) override { return conn; }
};

// The variable exists for its initializer, which registers the factory for this record type during
// static initialization.
const bool registered = common::RegisterConfig<ConnectionConfig>(
    [](const common::Context&, const ConnectionConfig&) -> Result<std::shared_ptr<NoOpConnectionHeader>> {
      // The record's fields are not read, as the object has no state to configure.
      return std::make_shared<NoOpConnectionHeader>();
    });

}  // namespace
}  // namespace zerran::transport::internet::headers::noop
