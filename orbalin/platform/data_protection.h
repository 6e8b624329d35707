#pragma once
// Per-user data protection: what Protect seals only this user on this machine can open
// with Unprotect. DPAPI on Windows; on Linux AES-GCM under a key kept in the keyring (Secret
// Service) or, when no keyring answers, in a key file only the user may read. A protected value
// never begins with '{', so the store can tell it from a plain JSON record.
#include <string>
#include <string_view>

#include "orbalin/platform/result.h"

namespace orbalin::platform {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual Result<std::string> Protect(std::string_view plain) = 0;
  virtual Result<std::string> Unprotect(std::string_view sealed) = 0;
};

}  // namespace orbalin::platform
