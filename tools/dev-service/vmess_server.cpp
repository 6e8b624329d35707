#include "tools/dev-service/vmess_server.h"

#include <nlohmann/json.hpp>

#include "orbalin/pkg/api/login.h"
#include "zerran-core/zerranstart/zerranstart.h"

namespace orbalin::tools::dev_service {
namespace {

// The service carries traffic only for accounts the client itself would let in.
bool MayProxy(const Account& a) {
  pkg::api::LoginResponse record;
  record.IsActive = a.approved;
  record.PCExpireAt = a.expire_at;
  return !pkg::api::UnAuthorized(record).first;
}

}  // namespace

std::string VMessServerConfig(const std::string& host, std::uint16_t port, const std::vector<Account>& accounts) {
  auto clients = nlohmann::json::array();
  for (const auto& a : accounts) {
    if (MayProxy(a)) clients.push_back({{"id", a.uuid}, {"alterId", 0}, {"email", a.username}, {"level", 0}});
  }
  if (clients.empty()) return {};
  const nlohmann::json config = {
      {"log", {{"loglevel", "warning"}}},
      {"inbounds",
       {{{"tag", "vmess"}, {"listen", host}, {"port", port}, {"protocol", "vmess"}, {"settings", {{"clients", clients}}}}}},
      {"outbounds", {{{"tag", "direct"}, {"protocol", "freedom"}}}},
  };
  return config.dump();
}

Result<std::shared_ptr<::zerran::core::Server>> StartVMessServer(const std::string& host, std::uint16_t port,
                                                                const std::vector<Account>& accounts) {
  const auto config = VMessServerConfig(host, port, accounts);
  if (config.empty()) return nullptr;
  auto server = ::zerran::zerranstart::StartZerran(config);
  if (!server) return pkg::utils::Fail("the VMess server cannot be built: " + server.error().Text());
  if (auto r = (*server)->Start(); !r) {
    (void)(*server)->Close();
    return pkg::utils::Fail("the VMess server cannot start: " + r.error().Text());
  }
  return std::move(*server);
}

}  // namespace orbalin::tools::dev_service
