#pragma once
// The service's VMess server: an engine with one VMess inbound for the users that may proxy
// (approved, not expired) and a direct outbound.
#include <memory>
#include <string>
#include <vector>

#include "tools/dev-service/accounts.h"
#include "zerran-core/core/instance.h"

namespace orbalin::tools::dev_service {

// A name the server reaches at a fixed address ("host:port") whatever a resolver says: a demo or
// test origin under a name no resolver knows.
struct PinnedName {
  std::string name;
  std::string address;
};

struct VMessServerExtras {
  std::vector<PinnedName> pinned;
  // The engine's access log (one line per proxied connection); none when empty.
  std::string access_log;
};

// "NAME=HOST:PORT" as given on the command line.
Result<PinnedName> ParsePinnedName(const std::string& text);

// The engine's configuration document; empty when no user may proxy.
std::string VMessServerConfig(const std::string& host, std::uint16_t port, const std::vector<Account>& accounts,
                              const VMessServerExtras& extras = {});

// Builds and starts the engine; none when no user may proxy.
Result<std::shared_ptr<::zerran::core::Server>> StartVMessServer(const std::string& host, std::uint16_t port,
                                                                const std::vector<Account>& accounts,
                                                                const VMessServerExtras& extras = {});

}  // namespace orbalin::tools::dev_service
