/*
 * Turns a configured account record into the form the protocol code works with, deriving ids, body
 * security and test switches once. The conversion is also registered with the protocol layer
 * during static initialization.
 */
#include "zerran-core/proxy/vmess/account.h"

#include "zerran-core/common/dice/dice.h"
#include "zerran-core/common/protocol/security.h"
#include "zerran-core/common/uuid/uuid.h"
#include "zerran-core/proxy/vmess/errors.h"

namespace zerran::proxy::vmess {

bool MemoryAccount::Equals(const protocol::Account& other) const {
  const auto* o = dynamic_cast<const MemoryAccount*>(&other);
  // An account of another type makes the cast null and compares unequal; alternate ids play no
  // part.
  return o != nullptr && id.Equals(o->id);
}

const protocol::ID& MemoryAccount::AnyValidID() const {
  if (alter_ids.empty()) return id;
  // The empty case has returned above, so the roll has at least one id to choose from.
  return alter_ids[static_cast<std::size_t>(common::dice::Roll(static_cast<int>(alter_ids.size())))];
}

Result<std::shared_ptr<const MemoryAccount>> AsAccount(const Account& account) {
  auto parsed = common::uuid::ParseString(account.id());
  if (!parsed) return unexpected(NewError("failed to parse ID").Base(std::move(parsed.error())).AtError());
  auto out = std::make_shared<MemoryAccount>();
  out->id = protocol::NewID(*parsed);
  out->alter_ids = protocol::NewAlterIDs(out->id, static_cast<std::uint16_t>(account.alter_id()));
  out->security = protocol::GetSecurityType(account.has_security_settings() ? &account.security_settings() : nullptr);
  // One string holds the enabled tests and is searched for each name, so their order and
  // separators do not matter.
  const std::string& tests = account.tests_enabled();
  out->authenticated_length_experiment = tests.find("AuthenticatedLength") != std::string::npos;
  out->no_termination_signal = tests.find("NoTerminationSignal") != std::string::npos;
  return out;
}

namespace {
// The variable exists so that its initializer performs the registration.
const bool registered = protocol::RegisterAccountConverter<Account>(
    [](const Account& a) -> Result<std::shared_ptr<const MemoryAccount>> { return AsAccount(a); });
}  // namespace

}  // namespace zerran::proxy::vmess
