#pragma once
// The payload envelope both directions of the service API use: PKCS#7 padding, AES-128 in CFB
// mode with 128-bit feedback under the shared key, a fresh random IV in front, standard base64.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "orbalin/pkg/utils/result.h"

namespace orbalin::pkg::utils {

using AesKey = std::array<std::uint8_t, 16>;
using AesIV = std::array<std::uint8_t, 16>;

// The shared key as its setting holds it: 32 hexadecimal digits.
Result<AesKey> ParseAesKey(std::string_view hex);
std::string ToHex(std::string_view bytes);

// Appends n bytes of value n, n = 16 - size % 16: an aligned payload gains a whole block.
std::string Pkcs7Pad(std::string_view payload);

// base64(IV ‖ AES-128-CFB(PKCS#7(payload))) with a random IV.
Result<std::string> EncryptByAes(const AesKey& key, std::string_view payload);
// The same with the IV given, so that the cipher can be checked against known answers.
Result<std::string> EncryptByAesWithIV(const AesKey& key, const AesIV& iv, std::string_view payload);

// Opens an envelope, with the reason when there is no plaintext. The last byte says how many to
// drop; the other padding bytes are not examined, as the service's peers have always done.
Result<std::string> OpenEnvelope(const AesKey& key, std::string_view text);
// The reply decoder of the client: empty text when there is no plaintext.
std::string DecryptByAes(const AesKey& key, std::string_view text);

}  // namespace orbalin::pkg::utils
