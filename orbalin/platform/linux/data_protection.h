#pragma once
// Per-user data protection on Linux: AES-256-GCM under a random data key. The key lives in the
// user's keyring through the Secret Service (libsecret) when one answers on the session bus;
// otherwise in a key file that only the user may read (mode 0600). A sealed value is the byte
// 0x01, the 12-byte nonce, the ciphertext and the 16-byte tag: it never begins with '{'.
#include <mutex>
#include <string>

#include "orbalin/platform/data_protection.h"

namespace orbalin::platform::linux_backend {

enum class KeySource { kNone, kKeyring, kFile };

class SealedProtection final : public DataProtection {
 public:
  // `key_file` is where the key is kept when no keyring answers; `use_keyring` false skips the
  // keyring altogether.
  explicit SealedProtection(std::string key_file, bool use_keyring = true);

  Result<std::string> Protect(std::string_view plain) override;
  Result<std::string> Unprotect(std::string_view sealed) override;

  // Where the key came from (after the first use).
  KeySource Source();

 private:
  Result<std::string> Key();
  Result<std::string> KeyFromKeyring(bool* answered);
  Result<std::string> KeyFromFile();

  std::string key_file_;
  bool use_keyring_;
  std::mutex mu_;
  std::string key_;
  KeySource source_ = KeySource::kNone;
};

// The keyring entry's attributes, for tests that look the key up themselves.
inline constexpr const char* kKeyringSchema = "org.orbalin.StoreKey";
inline constexpr const char* kKeyringAttribute = "purpose";
inline constexpr const char* kKeyringPurpose = "orbalin-store";

}  // namespace orbalin::platform::linux_backend
