#include "zerran-core/proxy/vmess/encoding/user_validator.h"

#include <algorithm>
#include <cstring>

#include "zerran-core/proxy/vmess/encoding/drain.h"
#include "zerran-core/proxy/vmess/encoding/errors.h"
#include "zerran-core/proxy/vmess/encoding/header_crypto.h"

namespace zerran::proxy::vmess::encoding {

std::size_t UserValidator::KeyHash::operator()(const Key16& k) const {
  // Keys are MD5 outputs of the server's own ids: no one outside chooses them.
  std::size_t h;
  std::memcpy(&h, k.data(), sizeof h);
  return h;
}

Result<void> UserValidator::Add(common::protocol::MemoryUser user) {
  auto account = std::dynamic_pointer_cast<const MemoryAccount>(user.account);
  if (!account) return unexpected(NewError("the user has no VMess account"));
  auto entry = std::make_shared<const ValidatedUser>(ValidatedUser{std::move(user), account});

  std::lock_guard lock(mu_);
  users_.push_back(entry);
  aead_.AddUser(account->id.CmdKey());
  const std::uint64_t own = encoding::BehaviorSeed(account->id.Bytes());
  std::uint8_t own_bytes[8];
  std::memcpy(own_bytes, &own, sizeof own);
  behavior_seed_ = Crc64Iso(behavior_seed_, own_bytes);
  if (legacy_to_ >= legacy_from_) AddLegacyHashes(entry, legacy_from_, legacy_to_);
  return {};
}

bool UserValidator::Remove(std::string_view email) {
  std::lock_guard lock(mu_);
  bool removed = false;
  for (auto it = users_.begin(); it != users_.end();) {
    if ((*it)->user.email != email) {
      ++it;
      continue;
    }
    const auto gone = *it;
    it = users_.erase(it);
    removed = true;
    // Another user may hold the same id; its key must stay.
    const bool shared = std::any_of(users_.begin(), users_.end(),
                                    [&](const auto& u) { return u->account->id.Equals(gone->account->id); });
    if (!shared) aead_.RemoveUser(gone->account->id.CmdKey());
    std::erase_if(legacy_, [&](const auto& kv) { return kv.second.user == gone; });
  }
  return removed;
}

Result<std::shared_ptr<const ValidatedUser>> UserValidator::GetAEAD(const aead::AuthID& id) {
  auto key = aead_.Match(id, clock_());
  if (!key) return unexpected(std::move(key.error()));
  std::lock_guard lock(mu_);
  for (const auto& u : users_) {
    if (u->account->id.CmdKey() == *key) return u;
  }
  // Removed between the match and here.
  return unexpected(NewError("invalid user"));
}

void UserValidator::AddLegacyHashes(const std::shared_ptr<const ValidatedUser>& user, Timestamp from, Timestamp to) {
  // Only accounts with alternate ids may use the legacy form; others must authenticate with an
  // auth id, which cannot be replayed.
  for (const auto& id : user->account->alter_ids) {
    for (Timestamp t = from; t <= to; ++t) {
      legacy_[common::protocol::DefaultIDHash(id.Bytes(), TimestampBytes(t))] = LegacyMatch{user, t};
    }
  }
}

void UserValidator::RefreshLegacy(Timestamp now) {
  const bool filled = legacy_to_ >= legacy_from_;
  if (filled && now >= legacy_refreshed_ && now - legacy_refreshed_ < kLegacyRefresh) return;
  legacy_refreshed_ = now;
  const Timestamp from = now - kLegacyWindow;
  const Timestamp to = now + kLegacyWindow;
  std::erase_if(legacy_, [&](const auto& kv) { return kv.second.timestamp < from || kv.second.timestamp > to; });
  // Hash only the seconds the table does not hold yet (all of them after a jump of the clock).
  const bool overlap = filled && legacy_from_ <= to && from <= legacy_to_;
  for (const auto& u : users_) {
    if (!overlap) {
      AddLegacyHashes(u, from, to);
      continue;
    }
    if (from < legacy_from_) AddLegacyHashes(u, from, legacy_from_ - 1);
    if (to > legacy_to_) AddLegacyHashes(u, legacy_to_ + 1, to);
  }
  legacy_from_ = from;
  legacy_to_ = to;
}

std::optional<LegacyMatch> UserValidator::GetLegacy(const Key16& hash) {
  const Timestamp now = clock_();
  std::lock_guard lock(mu_);
  RefreshLegacy(now);
  const auto it = legacy_.find(hash);
  if (it == legacy_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t UserValidator::BehaviorSeed() const {
  std::lock_guard lock(mu_);
  return behavior_seed_;
}

}  // namespace zerran::proxy::vmess::encoding
