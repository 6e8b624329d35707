/*
 * Lets an empty security type through and turns every other type into an error, with a separate
 * wording for the full type name of the TLS settings.
 */
#include "zerran-core/transport/internet/security.h"

#include "zerran-core/transport/internet/errors.h"

namespace zerran::transport::internet {

Result<void> CheckSecurity(const MemoryStreamConfig& settings) {
  if (settings.security_type.empty()) return {};
  if (settings.security_type == "zerran.core.transport.internet.tls.Config") {
    return unexpected(NewError("TLS security is not supported by this build").AtError());
  }
  return unexpected(NewError("security ", settings.security_type, " is not supported by this build").AtError());
}

}  // namespace zerran::transport::internet
