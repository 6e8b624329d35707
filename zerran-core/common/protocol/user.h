#pragma once
// The user on whose behalf a request is made, in its working form.
#include <cstdint>
#include <memory>
#include <string>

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

}  // namespace zerran::common::protocol
