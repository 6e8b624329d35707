#pragma once
// A user id: the UUID and the command key derived from it, plus the alternate ids and the id hash
// of the legacy header form.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zerran-core/common/uuid/uuid.h"

namespace zerran::common::protocol {

using Key16 = std::array<std::uint8_t, 16>;

class ID {
 public:
  ID() = default;

  const uuid::UUID& UUID() const { return uuid_; }
  std::span<const std::uint8_t, 16> Bytes() const { return uuid_.Span(); }
  std::string String() const { return uuid_.String(); }
  Key16 CmdKey() const { return cmd_key_; }
  bool Equals(const ID& other) const { return uuid_ == other.uuid_; }

 private:
  friend ID NewID(const uuid::UUID& id);

  uuid::UUID uuid_;
  Key16 cmd_key_{};
};

// cmdKey = MD5(uuid bytes + a fixed 36-byte text).
ID NewID(const uuid::UUID& id);
// `count` ids, each derived from the one before by MD5 (with a fixed suffix, repeated while the
// digest would equal its input).
std::vector<ID> NewAlterIDs(const ID& primary, std::uint16_t count);

// The legacy header's id hash: HMAC-MD5 of data keyed with key.
using IDHash = Key16 (*)(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Key16 DefaultIDHash(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

}  // namespace zerran::common::protocol
