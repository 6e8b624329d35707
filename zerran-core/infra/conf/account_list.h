#pragma once
// The {"user", "pass"} entries that the SOCKS and HTTP inbounds accept.
#include <string>
#include <vector>

#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::infra::conf {

struct PasswordAccount {
  std::string username;
  std::string password;
};
Result<void> Decode(const Json& j, PasswordAccount& out);

// Fills a user -> password map; a repeated user keeps its last password.
template <typename Map>
void FillAccounts(const std::vector<PasswordAccount>& accounts, Map& out) {
  for (const auto& a : accounts) out[a.username] = a.password;
}

}  // namespace zerran::infra::conf
