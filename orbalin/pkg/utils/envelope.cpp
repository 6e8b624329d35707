/*
 * Seals and opens text envelopes with AES-128-CFB through OpenSSL. Sealing pads the payload,
 * enciphers it, puts the IV in front and encodes the whole as base64; opening runs the same steps
 * backwards. RunCfb serves both directions, and OpenRawEnvelope is the shared core of the two
 * opening functions, which differ in how they report failure. No state is kept between calls.
 */
#include "orbalin/pkg/utils/envelope.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "orbalin/pkg/utils/base64.h"

namespace orbalin::pkg::utils {
namespace {

constexpr std::size_t kBlock = 16;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// CFB is a stream mode: one update call does the whole text, nothing is left for the final step.
Result<std::string> RunCfb(const AesKey& key, const std::uint8_t* iv, std::string_view in, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  // The context is freed by the unique_ptr on each return path, including this one.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cfb128(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1) {
    return Fail("cannot set up AES-128-CFB");
  }
  // CFB output is exactly as long as its input, so the buffer needs no spare block.
  std::string out(in.size(), '\0');
  int n = 0;
  if (!in.empty() && EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                                      reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1) {
    return Fail("AES-128-CFB failed");
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<AesKey> ParseAesKey(std::string_view hex) {
  AesKey key{};
  if (hex.size() != 2 * key.size()) return Fail("the service key must be 32 hexadecimal digits");
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return Fail("the service key must be 32 hexadecimal digits");
    // The first digit is the high half: "1f" gives 1 * 16 + 15 = 31.
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that bytes from 0x80 up do not become negative table indexes.
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string Pkcs7Pad(std::string_view payload) {
  // The count lies between 1 and 16: 5 bytes gain 11, 16 bytes gain 16.
  const std::size_t n = kBlock - payload.size() % kBlock;
  std::string out(payload);
  out.append(n, static_cast<char>(n));
  return out;
}

Result<std::string> EncryptByAes(const AesKey& key, std::string_view payload) {
  AesIV iv;
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) return Fail("no random bytes for the IV");
  return EncryptByAesWithIV(key, iv, payload);
}

Result<std::string> EncryptByAesWithIV(const AesKey& key, const AesIV& iv, std::string_view payload) {
  auto sealed = RunCfb(key, iv.data(), Pkcs7Pad(payload), true);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // The IV travels in clear because the opener needs it: a 5-byte payload becomes 16 + 16 = 32
  // bytes, or 44 base64 letters.
  std::string joined(reinterpret_cast<const char*>(iv.data()), iv.size());
  joined += *sealed;
  return EncodeBase64(joined);
}

namespace {

Result<std::string> OpenRawEnvelope(const AesKey& key, std::string_view raw) {
  if (raw.size() < kBlock) return Fail("enciphered payload shorter than its IV");
  auto plain = RunCfb(key, reinterpret_cast<const std::uint8_t*>(raw.data()), raw.substr(kBlock), false);
  // An envelope holding just an IV opens as empty text; returning here also keeps back() off an
  // empty string.
  if (!plain || plain->empty()) return plain;
  // Read as unsigned, the count cannot turn negative. A 16-byte plaintext ending in 11 keeps 5
  // bytes.
  const std::size_t pad = static_cast<unsigned char>(plain->back());
  if (pad > plain->size()) return Fail("padding longer than the payload");
  plain->resize(plain->size() - pad);
  return plain;
}

}  // namespace

Result<std::string> OpenEnvelope(const AesKey& key, std::string_view text) {
  auto raw = DecodeBase64(text);
  if (!raw) return std::unexpected(std::move(raw.error()));
  return OpenRawEnvelope(key, *raw);
}

std::string DecryptByAes(const AesKey& key, std::string_view text) {
  // Decode logs a text that is not base64, as the client has always reported it.
  auto plain = OpenRawEnvelope(key, Decode(text));
  return plain ? std::move(*plain) : std::string();
}

}  // namespace orbalin::pkg::utils
