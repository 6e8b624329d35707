/*
 * Reads one account object by binding its two keys to the record's strings.
 */
#include "zerran-core/infra/conf/account_list.h"

namespace zerran::infra::conf {

Result<void> Decode(const Json& j, PasswordAccount& out) {
  return DecodeObject(j, "Account", {Bind("user", out.username), Bind("pass", out.password)});
}

}  // namespace zerran::infra::conf
