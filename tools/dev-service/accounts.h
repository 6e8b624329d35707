#pragma once
// The development service's accounts: read from a small JSON file or given on the command line.
//
//   {"users": [{"username": "demo", "password": "demo", "approved": true,
//               "expireAt": "2030-12-31", "id": 1, "uuid": "b831381d-6324-4d53-ad4f-8cda48b30811"}]}
//
// "approved" defaults to true, "expireAt" to a year from today, "id" to the position in the list
// (from 1), "uuid" (the user's VMess id) to a fresh random one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orbalin/pkg/utils/result.h"

namespace orbalin::tools::dev_service {

using pkg::utils::Result;

struct Account {
  std::string username;
  std::string password;
  bool approved = true;
  std::string expire_at;  // year-month-day, the account's last day
  std::int64_t id = 0;
  std::string uuid;
};

Result<std::vector<Account>> ParseAccounts(std::string_view json);
Result<std::vector<Account>> LoadAccounts(const std::string& path);
// "name:password", approved, with the defaults above; `id` is its position.
Result<Account> ParseAccountArgument(std::string_view text, std::int64_t id);

// A random version-4 UUID in its dashed form.
std::string RandomUUID();

}  // namespace orbalin::tools::dev_service
