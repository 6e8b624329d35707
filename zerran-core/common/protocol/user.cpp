/*
 * Converts configured users to their working form through a table of converters keyed by account
 * type. Protocols fill the table by registering; ToMemoryUser then calls GetTypedAccount, which
 * decodes the account record, looks up its converter and runs it. One mutex guards the table.
 */
#include "zerran-core/common/protocol/user.h"

#include <map>
#include <mutex>

#include "zerran-core/common/protocol/errors.h"
#include "zerran-core/common/protocol/user.pb.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/serial/typed_message.h"

namespace zerran::common::protocol {
namespace {

struct Converters {
  std::mutex mu;
  std::map<std::string, AccountConverter, std::less<>> by_type;
};

Converters& Registry() {
  // Built on first use, so registrations from other units' static initialisers work in whatever
  // order they run.
  static Converters c;
  return c;
}

}  // namespace

bool RegisterAccountConverter(const std::string& type_name, AccountConverter convert) {
  auto& r = Registry();
  std::lock_guard lock(r.mu);
  if (!r.by_type.emplace(type_name, std::move(convert)).second) {
    FatalRegistration(NewError(type_name, " already has an account converter"));
  }
  return true;
}

Result<std::shared_ptr<const Account>> GetTypedAccount(const User& user) {
  if (!user.has_account()) return unexpected(NewError("Account missing").AtWarning());
  auto record = serial::GetInstance(user.account());
  if (!record) return unexpected(std::move(record.error()));
  AccountConverter convert;
  {
    auto& r = Registry();
    std::lock_guard lock(r.mu);
    const auto it = r.by_type.find(user.account().type());
    // Copied out so that the converter runs without the lock held; it stays empty for an unknown
    // type.
    if (it != r.by_type.end()) convert = it->second;
  }
  if (!convert) return unexpected(NewError("Unknown account type: ", user.account().type()));
  return convert(**record);
}

Result<MemoryUser> ToMemoryUser(const User& user) {
  auto account = GetTypedAccount(user);
  if (!account) return unexpected(std::move(account.error()));
  return MemoryUser{std::move(*account), user.email(), user.level()};
}

}  // namespace zerran::common::protocol
