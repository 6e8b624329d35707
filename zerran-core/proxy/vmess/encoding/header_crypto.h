#pragma once
// Key and cipher helpers that both ends of the handshake share: the response key derivation, the
// legacy header's CFB stream, and the authenticated response header's two sealed parts.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "zerran-core/common/crypto/cfb.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/protocol/id.h"
#include "zerran-core/common/protocol/time.h"

namespace zerran::proxy::vmess::encoding {

using common::protocol::Key16;

struct ResponseKeys {
  Key16 key;
  Key16 iv;
};
// First 16 bytes of SHA-256 of each (authenticated form), or MD5 of each (legacy form).
ResponseKeys DeriveResponseKeys(bool is_aead, const Key16& request_key, const Key16& request_iv);

std::array<std::uint8_t, 8> TimestampBytes(common::protocol::Timestamp ts);
// AES-128-CFB keyed with the command key, IV = MD5 of the timestamp repeated four times.
common::crypto::AesCfbStream NewLegacyHeaderStream(const Key16& cmd_key, common::protocol::Timestamp ts,
                                                   common::crypto::Direction direction);
// AES-128-CFB over a body or response stream. Building it cannot fail with 16-byte inputs; if the
// crypto library refuses anyway the process ends.
common::crypto::AesCfbStream NewBodyCfbStream(const Key16& key, const Key16& iv, common::crypto::Direction direction);

// The authenticated response header: length part (2 + 16), then payload part (M + 16).
std::vector<std::uint8_t> SealResponseHeader(const Key16& response_key, const Key16& response_iv,
                                             std::span<const std::uint8_t> plaintext);
Result<std::uint16_t> OpenResponseLength(const Key16& response_key, const Key16& response_iv,
                                         std::span<const std::uint8_t> sealed_length);
Result<std::vector<std::uint8_t>> OpenResponsePayload(const Key16& response_key, const Key16& response_iv,
                                                      std::span<const std::uint8_t> sealed_payload);

}  // namespace zerran::proxy::vmess::encoding
