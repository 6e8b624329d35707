#pragma once
// The user on whose behalf a request is made, in its working form.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "zerran-core/common/errors/errors.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

// The configuration record (user.pb.h); declared here so that the generated headers stay out of
// the data path's includes.
namespace zerran::core::common::protocol {
class User;
}  // namespace zerran::core::common::protocol

namespace zerran::common::protocol {

// A protocol's account settings (the VMess id, ...); proxies compare accounts to find users.
class Account {
 public:
  virtual ~Account() = default;
  virtual bool Equals(const Account& other) const = 0;
};

struct MemoryUser {
  std::shared_ptr<const Account> account;
  std::string email;
  std::uint32_t level = 0;
};

using User = ::zerran::core::common::protocol::User;

// Turns a protocol's account record into its working Account ("AsAccount"). Protocols register
// theirs from a static initialiser of their own unit, keyed by the record's full type name.
using AccountConverter = std::function<Result<std::shared_ptr<const Account>>(const google::protobuf::Message& record)>;
// A second registration of one type is a programming error and aborts.
bool RegisterAccountConverter(const std::string& type_name, AccountConverter convert);

template <typename Record, typename F>
bool RegisterAccountConverter(F convert) {
  return RegisterAccountConverter(
      Record::descriptor()->full_name(),
      [convert](const google::protobuf::Message& m) -> Result<std::shared_ptr<const Account>> {
        auto a = convert(static_cast<const Record&>(m));
        if (!a) return unexpected(std::move(a.error()));
        return std::shared_ptr<const Account>(std::move(*a));
      });
}

// The user's account in working form: "Account missing" (warning) without one, "Unknown account
// type: " + type name when no protocol converts it, else the conversion's result.
Result<std::shared_ptr<const Account>> GetTypedAccount(const User& user);
// The account beside the user's e-mail and level.
Result<MemoryUser> ToMemoryUser(const User& user);

}  // namespace zerran::common::protocol
