#pragma once
// Sealing of the request header in the authenticated form:
//   auth id (16) | sealed length (2 + 16) | connection nonce (8) | sealed header (L + 16)
// Keys and nonces of both parts are derived from the command key, the auth id and the nonce.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/proxy/vmess/aead/authid.h"

namespace zerran::proxy::vmess::aead {

using ConnectionNonce = std::array<std::uint8_t, 8>;

inline constexpr std::size_t kSealedLengthSize = 2 + 16;
inline constexpr std::size_t kAEADOverhead = 16;

std::vector<std::uint8_t> SealVMessAEADHeader(const Key16& cmd_key, std::span<const std::uint8_t> header,
                                              Timestamp now = common::protocol::NowTime());

// The two halves of opening, for a reader that takes the parts off a stream one by one.
// Fails with "failed to decrypt header length" / "failed to decrypt header" on a bad tag.
Result<std::uint16_t> OpenVMessAEADHeaderLength(const Key16& cmd_key, const AuthID& auth_id,
                                                const ConnectionNonce& nonce,
                                                std::span<const std::uint8_t> sealed_length);
Result<std::vector<std::uint8_t>> OpenVMessAEADHeaderPayload(const Key16& cmd_key, const AuthID& auth_id,
                                                             const ConnectionNonce& nonce,
                                                             std::span<const std::uint8_t> sealed_header);

// The inverse of SealVMessAEADHeader on a whole sealed message (the auth id is not checked here;
// the caller matched it to this user). Short input fails with "truncated header".
Result<std::vector<std::uint8_t>> OpenVMessAEADHeader(const Key16& cmd_key, std::span<const std::uint8_t> sealed);

}  // namespace zerran::proxy::vmess::aead
