/*
 * Derives a user's key material with MD5. NewID hashes the UUID bytes and a salt into the command
 * key, and NewAlterIDs walks a chain of digests, passing each through NewID so that an alternate
 * id has a command key of its own. The salts are part of the input, so changing one changes the
 * keys or ids derived with it.
 */
#include "zerran-core/common/protocol/id.h"

#include <string_view>

#include "zerran-core/common/crypto/hash.h"

namespace zerran::common::protocol {
namespace {

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::string_view kCmdKeySalt = "c48619fe-8f02-49e0-b9e9-edf763e17e21";
constexpr std::string_view kAlterSalt = "16167dc8-16b6-4e6d-b8bb-65dd68113a81";
constexpr std::string_view kAlterRetrySalt = "533eff8a-4113-4b10-b5ce-0f5d76b98cd2";

}  // namespace

ID NewID(const uuid::UUID& id) {
  ID out;
  out.uuid_ = id;
  crypto::Md5Hasher md5;
  md5.Update(id.Span());
  md5.Update(AsBytes(kCmdKeySalt));
  out.cmd_key_ = md5.Sum();
  return out;
}

std::vector<ID> NewAlterIDs(const ID& primary, std::uint16_t count) {
  std::vector<ID> out;
  out.reserve(count);
  std::array<std::uint8_t, 16> prev = primary.UUID().Bytes();
  for (std::uint16_t i = 0; i < count; ++i) {
    crypto::Md5Hasher md5;
    md5.Update(prev);
    md5.Update(AsBytes(kAlterSalt));
    auto next = md5.Sum();
    // The running input grows, so the loop ends (a fixed point of MD5 is not expected).
    while (next == prev) {
      md5.Update(AsBytes(kAlterRetrySalt));
      next = md5.Sum();
    }
    out.push_back(NewID(uuid::UUID(next)));
    // The chain advances from the digest, not the command key, so a shorter list is a prefix of a
    // longer one.
    prev = next;
  }
  return out;
}

Key16 DefaultIDHash(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  return crypto::HmacMd5(key, data);
}

}  // namespace zerran::common::protocol
