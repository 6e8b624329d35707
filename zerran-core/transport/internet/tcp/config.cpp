/*
 * Registers the TCP settings record under "tcp" while static objects are initialised, then gives
 * typed access to it and builds the header authenticator it names.
 */
#include "zerran-core/transport/internet/tcp/config.h"

#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/transport/internet/registry.h"
#include "zerran-core/transport/internet/tcp/config.pb.h"
#include "zerran-core/transport/internet/tcp/errors.h"

namespace zerran::transport::internet::tcp {
namespace {

const bool config_registered = RegisterProtocolConfigCreator("tcp", [] { return std::make_unique<Config>(); });

}  // namespace

// The pointer is borrowed from `settings` and is valid only while that record lives. A null
// pointer is a success, so callers check the Result first and then the pointer.
Result<const Config*> TCPSettings(const MemoryStreamConfig& settings) {
  if (!settings.protocol_settings) return nullptr;
  const auto* config = dynamic_cast<const Config*>(settings.protocol_settings.get());
  if (config == nullptr) {
    return unexpected(NewError("not TCP settings: ", settings.protocol_settings->GetTypeName()).AtError());
  }
  return config;
}

Result<std::shared_ptr<ConnectionAuthenticator>> HeaderAuthenticator(const Config* config, const char* decode_failure,
                                                                     const char* create_failure) {
  // Accepts the null that TCPSettings can return, so its value can be passed straight in.
  if (config == nullptr || !config->has_header_settings()) return nullptr;
  auto record = common::serial::GetInstance(config->header_settings());
  if (!record) return unexpected(NewError(decode_failure).Base(std::move(record.error())).AtError());
  auto auth = CreateConnectionAuthenticator(**record);
  if (!auth) return unexpected(NewError(create_failure).Base(std::move(auth.error())).AtError());
  return auth;
}

}  // namespace zerran::transport::internet::tcp
