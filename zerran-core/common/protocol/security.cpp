/*
 * Resolves a security setting to a concrete type, testing for null before the record's type is
 * read.
 */
#include "zerran-core/common/protocol/security.h"

namespace zerran::common::protocol {

SecurityType GetSecurityType(const SecurityConfig* config) {
  if (config == nullptr || config->type() == ::zerran::core::common::protocol::AUTO) {
    return ::zerran::core::common::protocol::AES128_GCM;
  }
  return config->type();
}

}  // namespace zerran::common::protocol
