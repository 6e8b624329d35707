#pragma once
// The authentication id that opens an authenticated request header: [time][4 random][CRC-32]
// encrypted as one AES block under a key derived from the user's command key. The server side
// finds the user whose key decrypts it to a sound block and refuses one it has already seen.
#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "zerran-core/common/crypto/block.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/protocol/id.h"
#include "zerran-core/common/protocol/time.h"

namespace zerran::proxy::vmess::aead {

using AuthID = std::array<std::uint8_t, 16>;
using common::protocol::Key16;
using common::protocol::Timestamp;

AuthID CreateAuthID(const Key16& cmd_key, Timestamp time);

struct DecodedAuthID {
  Timestamp time = 0;
  std::uint32_t random = 0;
  bool checksum_ok = false;
};

// Decrypts auth ids of one user.
class AuthIDDecoder {
 public:
  explicit AuthIDDecoder(const Key16& cmd_key);
  DecodedAuthID Decode(const AuthID& id);

 private:
  common::crypto::AesBlock block_;
};

// The auth ids of all users of a server, with the replay filter.
class AuthIDDecoderHolder {
 public:
  // How far an auth id's time may be from the server's clock.
  static constexpr Timestamp kWindow = 120;
  // How often the filter forgets ids that can no longer be accepted.
  static constexpr Timestamp kRefresh = 10;

  void AddUser(const Key16& cmd_key);
  void RemoveUser(const Key16& cmd_key);
  // The command key of the user the id belongs to. Fails with "invalid user" when no user's key
  // gives a sound block, "timestamp out of range" when its time is more than kWindow from now,
  // "replayed request" when the same id was accepted before.
  Result<Key16> Match(const AuthID& id, Timestamp now);
  std::size_t Remembered() const;

 private:
  struct Entry {
    Key16 cmd_key;
    AuthIDDecoder decoder;
  };
  struct IDHash {
    std::size_t operator()(const AuthID& id) const;
  };

  void Forget(Timestamp now);

  mutable std::mutex mu_;
  std::vector<Entry> users_;
  // Accepted ids and the last second at which their time is still acceptable: an id is kept as
  // long as a replay of it could pass the time check, so no replay slips through at the edges.
  std::unordered_map<AuthID, Timestamp, IDHash> seen_;
  Timestamp last_forget_ = 0;
};

// Whether Match failed because no user's key fits (as opposed to a sound id that is refused).
bool IsInvalidUser(const Error& err);

}  // namespace zerran::proxy::vmess::aead
