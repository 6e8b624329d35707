#pragma once
// The users a server accepts, found from the first 16 bytes of a request: an authentication id
// (matched by AuthIDDecoderHolder, with its replay filter) or, for accounts with alternate ids, a
// legacy id hash (HMAC-MD5 of a timestamp under one of the alternate ids). The legacy hashes of
// every timestamp within kLegacyWindow seconds of now are kept in a table, moved along with the
// clock every kLegacyRefresh seconds.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/protocol/time.h"
#include "zerran-core/common/protocol/user.h"
#include "zerran-core/proxy/vmess/account.h"
#include "zerran-core/proxy/vmess/aead/authid.h"

namespace zerran::proxy::vmess::encoding {

using common::protocol::Key16;
using common::protocol::Timestamp;

struct ValidatedUser {
  common::protocol::MemoryUser user;
  std::shared_ptr<const MemoryAccount> account;
};

struct LegacyMatch {
  std::shared_ptr<const ValidatedUser> user;
  Timestamp timestamp = 0;
};

class UserValidator {
 public:
  static constexpr Timestamp kLegacyWindow = 120;
  static constexpr Timestamp kLegacyRefresh = 10;

  using Clock = std::function<Timestamp()>;
  explicit UserValidator(Clock clock = common::protocol::NowTime) : clock_(std::move(clock)) {}

  // "the user has no VMess account" for another kind of account.
  Result<void> Add(common::protocol::MemoryUser user);
  // Removes the users with this e-mail; whether there was one.
  bool Remove(std::string_view email);

  // The user of an authentication id; the holder's errors ("invalid user", "replayed request",
  // "timestamp out of range") otherwise.
  Result<std::shared_ptr<const ValidatedUser>> GetAEAD(const aead::AuthID& id);
  // The user and timestamp of a legacy id hash, if it is one of the current window.
  std::optional<LegacyMatch> GetLegacy(const Key16& hash);

  // Derived from the ids of the users added, so that the drain budget is a property of the server.
  std::uint64_t BehaviorSeed() const;
  Timestamp Now() const { return clock_(); }

 private:
  struct KeyHash {
    std::size_t operator()(const Key16& k) const;
  };

  void AddLegacyHashes(const std::shared_ptr<const ValidatedUser>& user, Timestamp from, Timestamp to);
  void RefreshLegacy(Timestamp now);

  Clock clock_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const ValidatedUser>> users_;
  aead::AuthIDDecoderHolder aead_;
  std::unordered_map<Key16, LegacyMatch, KeyHash> legacy_;
  Timestamp legacy_from_ = 0;  // the window [from, to] the table holds, once filled
  Timestamp legacy_to_ = -1;
  Timestamp legacy_refreshed_ = 0;
  std::uint64_t behavior_seed_ = 0;
};

}  // namespace zerran::proxy::vmess::encoding
