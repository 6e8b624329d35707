#pragma once
// The VMess account in working form: the primary id, its alternate ids (legacy header form only)
// and the body security, made from the configured account record.
#include <memory>
#include <vector>

#include "zerran-core/common/protocol/headers.h"
#include "zerran-core/common/protocol/id.h"
#include "zerran-core/common/protocol/user.h"
#include "zerran-core/proxy/vmess/account.pb.h"

namespace zerran::proxy::vmess {

namespace protocol = common::protocol;

class MemoryAccount final : public protocol::Account {
 public:
  protocol::ID id;
  std::vector<protocol::ID> alter_ids;
  protocol::SecurityType security = ::zerran::core::common::protocol::AES128_GCM;
  bool authenticated_length_experiment = false;
  bool no_termination_signal = false;

  // Accounts are the same user when their primary ids are.
  bool Equals(const protocol::Account& other) const override;
  // The primary id without alternate ids, else one alternate id at random.
  const protocol::ID& AnyValidID() const;
};

using Account = ::zerran::core::proxy::vmess::Account;

// "failed to parse ID" (error severity) for an id that is not a UUID.
Result<std::shared_ptr<const MemoryAccount>> AsAccount(const Account& account);

}  // namespace zerran::proxy::vmess
