#pragma once
// Transport security in this build: none yet. Settings that ask for it fail the dial or listen, so
// that nothing meant to be enciphered goes out in the clear.
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::transport::internet {

// Fine without security settings; otherwise "TLS security is not supported by this build" for
// TLS, "security <type> is not supported by this build" for anything else.
Result<void> CheckSecurity(const MemoryStreamConfig& settings);

}  // namespace zerran::transport::internet
