#pragma once
// The key derivation of the authenticated header form: a chain of HMACs in which each level uses
// the level below as its hash function, keyed by one element of the path.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace zerran::proxy::vmess::aead {

using Bytes = std::span<const std::uint8_t>;

inline Bytes Label(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Path labels, ASCII without a terminating zero.
inline constexpr std::string_view kKDFSaltConstVMessAEADKDF = "VMess AEAD KDF";
inline constexpr std::string_view kKDFSaltConstAuthIDEncryptionKey = "AES Auth ID Encryption";
inline constexpr std::string_view kKDFSaltConstVMessHeaderPayloadLengthAEADKey = "VMess Header AEAD Key_Length";
inline constexpr std::string_view kKDFSaltConstVMessHeaderPayloadLengthAEADIV = "VMess Header AEAD Nonce_Length";
inline constexpr std::string_view kKDFSaltConstVMessHeaderPayloadAEADKey = "VMess Header AEAD Key";
inline constexpr std::string_view kKDFSaltConstVMessHeaderPayloadAEADIV = "VMess Header AEAD Nonce";
inline constexpr std::string_view kKDFSaltConstAEADRespHeaderLenKey = "AEAD Resp Header Len Key";
inline constexpr std::string_view kKDFSaltConstAEADRespHeaderLenIV = "AEAD Resp Header Len IV";
inline constexpr std::string_view kKDFSaltConstAEADRespHeaderPayloadKey = "AEAD Resp Header Key";
inline constexpr std::string_view kKDFSaltConstAEADRespHeaderPayloadIV = "AEAD Resp Header IV";

// H0 = HMAC-SHA-256 keyed "VMess AEAD KDF"; Hi = HMAC over H(i-1) keyed with path[i-1]; the
// result is Hn(key). With an empty path: HMAC-SHA-256("VMess AEAD KDF", key).
std::array<std::uint8_t, 32> KDF(Bytes key, std::span<const Bytes> path);
inline std::array<std::uint8_t, 32> KDF(Bytes key, std::initializer_list<Bytes> path) {
  return KDF(key, std::span<const Bytes>(path.begin(), path.size()));
}
// The first 16 bytes of KDF.
std::array<std::uint8_t, 16> KDF16(Bytes key, std::initializer_list<Bytes> path);

}  // namespace zerran::proxy::vmess::aead
