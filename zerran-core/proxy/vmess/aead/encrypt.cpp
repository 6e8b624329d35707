/*
 * Seals and opens the request header as two AES-128-GCM parts, first its two-byte length, then the
 * header itself. Sealing and opening derive the same key and nonce for each part from the command
 * key, the auth id and the connection nonce, so the reader needs only the command key besides the
 * received bytes. The length has to be opened first, because it tells how many bytes the second
 * part takes. The auth id is also bound to both parts as associated data, so a part opens only
 * together with the id it was sealed under.
 */
#include "zerran-core/proxy/vmess/aead/encrypt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "zerran-core/common/crypto/aead.h"
#include "zerran-core/common/dice/dice.h"
#include "zerran-core/proxy/vmess/aead/errors.h"
#include "zerran-core/proxy/vmess/aead/kdf.h"

namespace zerran::proxy::vmess::aead {
namespace {

using common::crypto::AeadCipher;
using common::crypto::AeadKind;

// Sized for one AES-128-GCM part: a 16-byte key and a 12-byte nonce.
struct PartKeys {
  std::array<std::uint8_t, 16> key;
  std::array<std::uint8_t, 12> nonce;
};

// The label comes first in the path, so the two parts get different keys and nonces although the
// other inputs are the same. Both sides must pass the labels, auth id and nonce in this order, or
// the tags will not verify.
PartKeys Derive(const Key16& cmd_key, std::string_view key_label, std::string_view nonce_label, const AuthID& auth_id,
                const ConnectionNonce& nonce) {
  PartKeys out;
  out.key = KDF16(cmd_key, {Label(key_label), auth_id, nonce});
  const auto n = KDF(cmd_key, {Label(nonce_label), auth_id, nonce});
  // KDF gives 32 bytes, of which the nonce takes the first 12.
  std::copy_n(n.begin(), out.nonce.size(), out.nonce.begin());
  return out;
}

// Aborts the process if the cipher cannot be made. The callers pass 16-byte derived keys, so
// received data has no influence on the key length.
AeadCipher NewGcm(std::span<const std::uint8_t> key) {
  auto c = AeadCipher::New(AeadKind::Aes128Gcm, key);
  if (!c) {
    std::fprintf(stderr, "fatal: %s\n", c.error().Text().c_str());
    std::abort();
  }
  return std::move(*c);
}

}  // namespace

std::vector<std::uint8_t> SealVMessAEADHeader(const Key16& cmd_key, std::span<const std::uint8_t> header,
                                              Timestamp now) {
  const AuthID auth_id = CreateAuthID(cmd_key, now);
  ConnectionNonce nonce;
  common::dice::FillSecure(nonce);

  // The whole message is sized up front as 16 + 18 + 8 + L + 16 bytes, so a 40-byte header gives
  // 98. The pointer p then walks through it part by part.
  std::vector<std::uint8_t> out(auth_id.size() + kSealedLengthSize + nonce.size() + header.size() + kAEADOverhead);
  auto* p = out.data();
  std::copy(auth_id.begin(), auth_id.end(), p);
  p += auth_id.size();

  // Big-endian: a 300-byte header is written as 0x01 0x2c. The field has 16 bits, so the header
  // must not exceed 65535 bytes.
  const std::uint8_t length[2] = {static_cast<std::uint8_t>(header.size() >> 8),
                                  static_cast<std::uint8_t>(header.size())};
  const PartKeys lk = Derive(cmd_key, kKDFSaltConstVMessHeaderPayloadLengthAEADKey,
                             kKDFSaltConstVMessHeaderPayloadLengthAEADIV, auth_id, nonce);
  NewGcm(lk.key).Seal(lk.nonce, auth_id, length, {p, kSealedLengthSize});
  p += kSealedLengthSize;

  // The nonce travels in clear between the two parts, since the reader needs it to derive the keys
  // of both.
  std::copy(nonce.begin(), nonce.end(), p);
  p += nonce.size();

  const PartKeys pk =
      Derive(cmd_key, kKDFSaltConstVMessHeaderPayloadAEADKey, kKDFSaltConstVMessHeaderPayloadAEADIV, auth_id, nonce);
  NewGcm(pk.key).Seal(pk.nonce, auth_id, header, {p, header.size() + kAEADOverhead});
  return out;
}

Result<std::uint16_t> OpenVMessAEADHeaderLength(const Key16& cmd_key, const AuthID& auth_id,
                                                const ConnectionNonce& nonce,
                                                std::span<const std::uint8_t> sealed_length) {
  const PartKeys lk = Derive(cmd_key, kKDFSaltConstVMessHeaderPayloadLengthAEADKey,
                             kKDFSaltConstVMessHeaderPayloadLengthAEADIV, auth_id, nonce);
  std::uint8_t length[2];
  // Exactly 18 bytes leave 2 after the tag, which is what the length buffer holds.
  if (sealed_length.size() != kSealedLengthSize) return unexpected(NewError("failed to decrypt header length"));
  if (auto r = NewGcm(lk.key).Open(lk.nonce, auth_id, sealed_length, length); !r) {
    return unexpected(NewError("failed to decrypt header length").Base(std::move(r.error())));
  }
  return static_cast<std::uint16_t>(length[0] << 8 | length[1]);
}

Result<std::vector<std::uint8_t>> OpenVMessAEADHeaderPayload(const Key16& cmd_key, const AuthID& auth_id,
                                                             const ConnectionNonce& nonce,
                                                             std::span<const std::uint8_t> sealed_header) {
  // Keeps the unsigned subtraction below from wrapping. An input of exactly 16 bytes is only a tag
  // and stands for an empty header.
  if (sealed_header.size() < kAEADOverhead) return unexpected(NewError("failed to decrypt header"));
  const PartKeys pk =
      Derive(cmd_key, kKDFSaltConstVMessHeaderPayloadAEADKey, kKDFSaltConstVMessHeaderPayloadAEADIV, auth_id, nonce);
  std::vector<std::uint8_t> header(sealed_header.size() - kAEADOverhead);
  if (auto r = NewGcm(pk.key).Open(pk.nonce, auth_id, sealed_header, header); !r) {
    return unexpected(NewError("failed to decrypt header").Base(std::move(r.error())));
  }
  return header;
}

Result<std::vector<std::uint8_t>> OpenVMessAEADHeader(const Key16& cmd_key, std::span<const std::uint8_t> sealed) {
  // 16 + 18 + 8 = 42 bytes come before the sealed header, whatever its length.
  constexpr std::size_t kFixed = sizeof(AuthID) + kSealedLengthSize + sizeof(ConnectionNonce);
  if (sealed.size() < kFixed) return unexpected(NewError("truncated header"));
  AuthID auth_id;
  ConnectionNonce nonce;
  std::copy_n(sealed.begin(), auth_id.size(), auth_id.begin());
  // The nonce lies behind the sealed length, at offset 34, but must be taken out first because the
  // length key depends on it.
  std::copy_n(sealed.begin() + auth_id.size() + kSealedLengthSize, nonce.size(), nonce.begin());
  auto length = OpenVMessAEADHeaderLength(cmd_key, auth_id, nonce, sealed.subspan(auth_id.size(), kSealedLengthSize));
  if (!length) return unexpected(std::move(length.error()));
  const auto rest = sealed.subspan(kFixed);
  // With a length of 40, 56 bytes must follow the first 42. Bytes beyond that are ignored.
  if (rest.size() < *length + kAEADOverhead) return unexpected(NewError("truncated header"));
  return OpenVMessAEADHeaderPayload(cmd_key, auth_id, nonce, rest.first(*length + kAEADOverhead));
}

}  // namespace zerran::proxy::vmess::aead
