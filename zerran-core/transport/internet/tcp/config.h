#pragma once
// The TCP transport's settings record in working form.
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/transport/internet/authenticator.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::core::transport::internet::tcp {
class Config;
}  // namespace zerran::core::transport::internet::tcp

namespace zerran::transport::internet::tcp {

using Config = core::transport::internet::tcp::Config;

// The TCP record of the settings; nullptr when there is none, an error when the transport's
// settings are a record of another kind.
Result<const Config*> TCPSettings(const MemoryStreamConfig& settings);

// The header obfuscator the TCP record names; nullptr for none. Failures: `decode_failure` when
// the header record cannot be decoded, `create_failure` when it makes no obfuscator.
Result<std::shared_ptr<ConnectionAuthenticator>> HeaderAuthenticator(const Config* config, const char* decode_failure,
                                                                     const char* create_failure);

}  // namespace zerran::transport::internet::tcp
