#pragma once
// The service's VMess server: an engine with one VMess inbound for the users that may proxy
// (approved, not expired) and a direct outbound.
#include <memory>
#include <string>
#include <vector>

#include "tools/dev-service/accounts.h"
#include "zerran-core/core/instance.h"

namespace orbalin::tools::dev_service {

// The engine's configuration document; empty when no user may proxy.
std::string VMessServerConfig(const std::string& host, std::uint16_t port, const std::vector<Account>& accounts);

// Builds and starts the engine; none when no user may proxy.
Result<std::shared_ptr<::zerran::core::Server>> StartVMessServer(const std::string& host, std::uint16_t port,
                                                                const std::vector<Account>& accounts);

}  // namespace orbalin::tools::dev_service
