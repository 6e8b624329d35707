#pragma once
// The body protection a security setting stands for.
#include "zerran-core/common/protocol/headers.h"

namespace zerran::common::protocol {

using SecurityConfig = ::zerran::core::common::protocol::SecurityConfig;

// AES128_GCM for an absent record or AUTO (AES-GCM is the fast choice on the machines we run on),
// otherwise the stored type.
SecurityType GetSecurityType(const SecurityConfig* config);

}  // namespace zerran::common::protocol
