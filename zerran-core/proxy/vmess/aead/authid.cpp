/*
 * Makes and checks the 16-byte ids that tell which user sent a request. An id is one AES block
 * under a key derived from the user's command key, holding the time (8 bytes), random bytes (4)
 * and a CRC-32 of those 12. Match tries each user's decoder until a checksum holds, then checks
 * the time window and whether the id was seen before. One mutex guards the users, the remembered
 * ids and the time of the last sweep.
 */
#include "zerran-core/proxy/vmess/aead/authid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zerran-core/common/crypto/checksum.h"
#include "zerran-core/common/dice/dice.h"
#include "zerran-core/proxy/vmess/aead/errors.h"
#include "zerran-core/proxy/vmess/aead/kdf.h"

namespace zerran::proxy::vmess::aead {
namespace {

common::crypto::AesBlock NewBlock(const Key16& cmd_key) {
  const auto key = KDF16(cmd_key, {Label(kKDFSaltConstAuthIDEncryptionKey)});
  auto block = common::crypto::AesBlock::New(key);
  if (!block) {
    // A 16-byte AES key cannot be refused unless the crypto library is broken.
    std::fprintf(stderr, "fatal: %s\n", block.error().Text().c_str());
    std::abort();
  }
  return std::move(*block);
}

// Big-endian, filled from the last byte backwards: 0x0102 leaves 01 02 in the final two bytes and
// zeros before them.
void PutUint64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
void PutUint32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
std::uint64_t GetUint64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}
std::uint32_t GetUint32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

AuthID CreateAuthID(const Key16& cmd_key, Timestamp time) {
  AuthID plain{};
  PutUint64(plain.data(), static_cast<std::uint64_t>(time));
  // Without these bytes, two ids for one user and time value would be identical, and Match would
  // refuse the second as a replay.
  common::dice::FillSecure(std::span(plain).subspan(8, 4));
  PutUint32(plain.data() + 12, common::crypto::Crc32(std::span(plain).first(12)));
  auto block = NewBlock(cmd_key);
  AuthID out;
  block.Encrypt(plain, out);
  return out;
}

AuthIDDecoder::AuthIDDecoder(const Key16& cmd_key) : block_(NewBlock(cmd_key)) {}

DecodedAuthID AuthIDDecoder::Decode(const AuthID& id) {
  AuthID plain;
  block_.Decrypt(id, plain);
  DecodedAuthID out;
  out.time = static_cast<Timestamp>(GetUint64(plain.data()));
  out.random = GetUint32(plain.data() + 8);
  // A block from another user's key decrypts to noise, which passes this test by chance about once
  // in 2^32.
  out.checksum_ok = GetUint32(plain.data() + 12) == common::crypto::Crc32(std::span(plain).first(12));
  return out;
}

std::size_t AuthIDDecoderHolder::IDHash::operator()(const AuthID& id) const {
  // Only ids that decrypted soundly are stored, so their bytes are as good as random.
  std::size_t h;
  std::memcpy(&h, id.data(), sizeof h);
  return h;
}

void AuthIDDecoderHolder::AddUser(const Key16& cmd_key) {
  std::lock_guard lock(mu_);
  for (const auto& e : users_) {
    // Adding a key twice keeps one entry, so no user is tried twice in Match.
    if (e.cmd_key == cmd_key) return;
  }
  users_.push_back(Entry{cmd_key, AuthIDDecoder(cmd_key)});
}

void AuthIDDecoderHolder::RemoveUser(const Key16& cmd_key) {
  std::lock_guard lock(mu_);
  std::erase_if(users_, [&](const Entry& e) { return e.cmd_key == cmd_key; });
}

void AuthIDDecoderHolder::Forget(Timestamp now) {
  // Sweeps are spaced by kRefresh. A clock set back fails the second test, so the sweep runs and
  // last_forget_ follows the clock.
  if (now - last_forget_ < kRefresh && now >= last_forget_) return;
  last_forget_ = now;
  // The stored value is the id's time plus kWindow. Once that is below now, the window check in
  // Match refuses the id by itself, so it need not be remembered.
  std::erase_if(seen_, [now](const auto& kv) { return kv.second < now; });
}

Result<Key16> AuthIDDecoderHolder::Match(const AuthID& id, Timestamp now) {
  std::lock_guard lock(mu_);
  Forget(now);
  for (auto& e : users_) {
    const DecodedAuthID d = e.decoder.Decode(id);
    // A failed checksum means the id is not this user's, so the search goes on; after a match, a
    // bad time or a replay ends it.
    if (!d.checksum_ok) continue;
    // Both ends are included: if kWindow were 120, then at now = 1000 the times 880 to 1120 would
    // pass.
    if (d.time > now + kWindow || d.time < now - kWindow) {
      return unexpected(NewError("timestamp out of range: ", d.time));
    }
    // The insertion is also the replay test, and it comes after the other checks so that rejected
    // ids take no space.
    if (!seen_.emplace(id, d.time + kWindow).second) return unexpected(NewError("replayed request"));
    return e.cmd_key;
  }
  return unexpected(NewError("invalid user"));
}

bool IsInvalidUser(const Error& err) {
  // Recognized by its text, so the message in Match must stay the same. Timestamp and replay
  // errors do not count, nor does an error that wraps another.
  return err.Path() == NewError.path && err.Message() == "invalid user" && err.Inner() == nullptr;
}

std::size_t AuthIDDecoderHolder::Remembered() const {
  // The count can include expired ids that the next sweep has yet to drop.
  std::lock_guard lock(mu_);
  return seen_.size();
}

}  // namespace zerran::proxy::vmess::aead
