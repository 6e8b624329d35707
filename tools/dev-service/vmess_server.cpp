/*
 * Builds and starts the VMess server from the account list. VMessServerConfig writes the engine's
 * JSON configuration, admitting the accounts MayProxy accepts, and StartVMessServer hands that
 * text to the engine. An empty configuration is the signal between the two that there is nobody to
 * serve. Eligibility is judged once, when the configuration is built, so an account that expires
 * later stays in the running server.
 */
#include "tools/dev-service/vmess_server.h"

#include <nlohmann/json.hpp>

#include "orbalin/pkg/api/login.h"
#include "zerran-core/zerranstart/zerranstart.h"

namespace orbalin::tools::dev_service {
namespace {

// The service carries traffic only for accounts the client itself would let in.
bool MayProxy(const Account& a) {
  // Just the two fields that describe the account's standing are filled in; the first member of
  // the client's verdict is true when the account is to be turned away.
  pkg::api::LoginResponse record;
  record.IsActive = a.approved;
  record.PCExpireAt = a.expire_at;
  return !pkg::api::UnAuthorized(record).first;
}

}  // namespace

Result<PinnedName> ParsePinnedName(const std::string& text) {
  // The first '=' ends the name and the last ':' starts the port, so a bracketed IPv6 host may
  // contain colons. In "a=b:80" they sit at 1 and 3, and 3 is the smallest colon position that
  // leaves the host non-empty; "a=:80" fails.
  const auto eq = text.find('=');
  const auto colon = text.rfind(':');
  if (eq == std::string::npos || eq == 0 || colon == std::string::npos || colon < eq + 2 || colon + 1 == text.size()) {
    return pkg::utils::Fail("a pinned name is NAME=HOST:PORT, not \"" + text + "\"");
  }
  return PinnedName{text.substr(0, eq), text.substr(eq + 1)};
}

std::string VMessServerConfig(const std::string& host, std::uint16_t port, const std::vector<Account>& accounts,
                              const VMessServerExtras& extras) {
  auto clients = nlohmann::json::array();
  for (const auto& a : accounts) {
    if (MayProxy(a)) clients.push_back({{"id", a.uuid}, {"alterId", 0}, {"email", a.username}, {"level", 0}});
  }
  if (clients.empty()) return {};
  // Brace depth matters here: a list of key-value pairs becomes an object, and the extra pair
  // around the single inbound and outbound makes each an array of one.
  nlohmann::json config = {
      {"log", {{"loglevel", "warning"}}},
      {"inbounds",
       {{{"tag", "vmess"}, {"listen", host}, {"port", port}, {"protocol", "vmess"}, {"settings", {{"clients", clients}}}}}},
      {"outbounds", {{{"tag", "direct"}, {"protocol", "freedom"}}}},
  };
  if (!extras.access_log.empty()) config["log"]["access"] = extras.access_log;
  // Each pinned name: a direct outbound sent to its address, and the rule that routes the name there.
  auto rules = nlohmann::json::array();
  for (std::size_t i = 0; i < extras.pinned.size(); ++i) {
    // The index ties the two halves together: the third pin has the tag "pinned-2" on both its
    // outbound and its rule.
    const std::string tag = "pinned-" + std::to_string(i);
    config["outbounds"].push_back(
        {{"tag", tag}, {"protocol", "freedom"}, {"settings", {{"redirect", extras.pinned[i].address}}}});
    rules.push_back({{"type", "field"}, {"domain", {"full:" + extras.pinned[i].name}}, {"outboundTag", tag}});
  }
  if (!rules.empty()) config["routing"] = {{"rules", rules}};
  return config.dump();
}

Result<std::shared_ptr<::zerran::core::Server>> StartVMessServer(const std::string& host, std::uint16_t port,
                                                                const std::vector<Account>& accounts,
                                                                const VMessServerExtras& extras) {
  const auto config = VMessServerConfig(host, port, accounts, extras);
  // A null server inside a successful result, so callers must test the pointer as well as the
  // result.
  if (config.empty()) return nullptr;
  auto server = ::zerran::zerranstart::StartZerran(config);
  if (!server) return pkg::utils::Fail("the VMess server cannot be built: " + server.error().Text());
  // Building and starting are separate steps; an engine that was built but failed to start is
  // closed before the error is returned.
  if (auto r = (*server)->Start(); !r) {
    (void)(*server)->Close();
    return pkg::utils::Fail("the VMess server cannot start: " + r.error().Text());
  }
  return std::move(*server);
}

}  // namespace orbalin::tools::dev_service
