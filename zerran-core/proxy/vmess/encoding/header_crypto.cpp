/*
 * Derives the keys of the response direction and builds the ciphers for the headers. The response
 * key and IV come from the request's by hashing, so both ends reach them without sending them.
 * From that pair, labelled derivations give separate keys and nonces for the sealed length and the
 * sealed payload. A reader opens the length first, because it tells how many payload bytes to
 * fetch.
 */
#include "zerran-core/proxy/vmess/encoding/header_crypto.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "zerran-core/common/crypto/aead.h"
#include "zerran-core/common/crypto/hash.h"
#include "zerran-core/proxy/vmess/aead/kdf.h"
#include "zerran-core/proxy/vmess/encoding/errors.h"

namespace zerran::proxy::vmess::encoding {
namespace {

using common::crypto::AeadCipher;

// For failures that callers have no way to report, since the functions using it return a plain
// cipher and not a Result.
[[noreturn]] void Fatal(const Error& err) {
  std::fprintf(stderr, "fatal: %s\n", err.Text().c_str());
  std::abort();
}

struct PartKeys {
  Key16 key;
  std::array<std::uint8_t, 12> nonce;
};

// The nonce is the first 12 bytes of the full derivation and depends only on the inputs, with no
// counter. Each key and nonce pair may therefore seal one message only: a second header under the
// same response key and IV would repeat a GCM nonce.
PartKeys Derive(const Key16& response_key, const Key16& response_iv, std::string_view key_label,
                std::string_view iv_label) {
  PartKeys out;
  out.key = aead::KDF16(response_key, {aead::Label(key_label)});
  const auto n = aead::KDF(response_iv, {aead::Label(iv_label)});
  std::copy_n(n.begin(), out.nonce.size(), out.nonce.begin());
  return out;
}

PartKeys LengthKeys(const Key16& k, const Key16& iv) {
  return Derive(k, iv, aead::kKDFSaltConstAEADRespHeaderLenKey, aead::kKDFSaltConstAEADRespHeaderLenIV);
}
PartKeys PayloadKeys(const Key16& k, const Key16& iv) {
  return Derive(k, iv, aead::kKDFSaltConstAEADRespHeaderPayloadKey, aead::kKDFSaltConstAEADRespHeaderPayloadIV);
}

AeadCipher NewGcm(const Key16& key) {
  auto c = AeadCipher::New(common::crypto::AeadKind::Aes128Gcm, key);
  if (!c) Fatal(c.error());
  return std::move(*c);
}

}  // namespace

// Both ends must pass the same is_aead, or their response keys differ and nothing decrypts.
ResponseKeys DeriveResponseKeys(bool is_aead, const Key16& request_key, const Key16& request_iv) {
  ResponseKeys out;
  if (is_aead) {
    const auto k = common::crypto::Sha256(request_key);
    const auto v = common::crypto::Sha256(request_iv);
    std::copy_n(k.begin(), 16, out.key.begin());
    std::copy_n(v.begin(), 16, out.iv.begin());
  } else {
    out.key = common::crypto::Md5(request_key);
    out.iv = common::crypto::Md5(request_iv);
  }
  return out;
}

std::array<std::uint8_t, 8> TimestampBytes(common::protocol::Timestamp ts) {
  std::array<std::uint8_t, 8> out;
  auto v = static_cast<std::uint64_t>(ts);
  // Filled from the last byte backwards, which puts the high byte first: 258 ends in 1, 2 after
  // six zeros.
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<std::uint8_t>(v);
  return out;
}

common::crypto::AesCfbStream NewLegacyHeaderStream(const Key16& cmd_key, common::protocol::Timestamp ts,
                                                   common::crypto::Direction direction) {
  const auto t = TimestampBytes(ts);
  common::crypto::Md5Hasher md5;
  // Hashes 32 bytes in all. The other end needs exactly the same timestamp to get the same IV.
  for (int i = 0; i < 4; ++i) md5.Update(t);
  return NewBodyCfbStream(cmd_key, md5.Sum(), direction);
}

common::crypto::AesCfbStream NewBodyCfbStream(const Key16& key, const Key16& iv, common::crypto::Direction direction) {
  auto s = common::crypto::AesCfbStream::New(key, iv, direction);
  if (!s) Fatal(s.error());
  return std::move(*s);
}

std::vector<std::uint8_t> SealResponseHeader(const Key16& response_key, const Key16& response_iv,
                                             std::span<const std::uint8_t> plaintext) {
  // A 10-byte plaintext gives 2 + 16 + 10 + 16 = 44 bytes, with the payload part starting at 18.
  std::vector<std::uint8_t> out(2 + 16 + plaintext.size() + 16);
  // Counts the plaintext without its tag, so a reader has to fetch this many bytes plus 16. Two
  // bytes can express at most 65535.
  const std::uint8_t length[2] = {static_cast<std::uint8_t>(plaintext.size() >> 8),
                                  static_cast<std::uint8_t>(plaintext.size())};
  const PartKeys lk = LengthKeys(response_key, response_iv);
  NewGcm(lk.key).Seal(lk.nonce, {}, length, std::span(out).first(18));
  const PartKeys pk = PayloadKeys(response_key, response_iv);
  NewGcm(pk.key).Seal(pk.nonce, {}, plaintext, std::span(out).subspan(18));
  return out;
}

Result<std::uint16_t> OpenResponseLength(const Key16& response_key, const Key16& response_iv,
                                         std::span<const std::uint8_t> sealed_length) {
  const PartKeys lk = LengthKeys(response_key, response_iv);
  std::uint8_t length[2];
  if (sealed_length.size() != 18) return unexpected(NewError("sealed length must be 18 bytes"));
  // The length is used only after its tag has been verified.
  if (auto r = NewGcm(lk.key).Open(lk.nonce, {}, sealed_length, length); !r) return unexpected(std::move(r.error()));
  return static_cast<std::uint16_t>(length[0] << 8 | length[1]);
}

Result<std::vector<std::uint8_t>> OpenResponsePayload(const Key16& response_key, const Key16& response_iv,
                                                      std::span<const std::uint8_t> sealed_payload) {
  // Keeps the subtraction below from wrapping. Exactly 16 bytes is valid and opens to an empty
  // plaintext.
  if (sealed_payload.size() < 16) return unexpected(NewError("sealed payload shorter than its tag"));
  const PartKeys pk = PayloadKeys(response_key, response_iv);
  std::vector<std::uint8_t> out(sealed_payload.size() - 16);
  if (auto r = NewGcm(pk.key).Open(pk.nonce, {}, sealed_payload, out); !r) return unexpected(std::move(r.error()));
  return out;
}

}  // namespace zerran::proxy::vmess::encoding
