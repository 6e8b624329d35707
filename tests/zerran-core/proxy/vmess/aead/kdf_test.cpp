#include "zerran-core/proxy/vmess/aead/kdf.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zerran-core/common/crypto/hash.h"

namespace zerran::proxy::vmess::aead {
namespace {

using Digest = std::array<std::uint8_t, 32>;
using Vec = std::vector<std::uint8_t>;
using HashFn = std::function<Digest(const Vec&)>;

Vec V(std::string_view s) { return Vec(s.begin(), s.end()); }

std::string Hex(std::span<const std::uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The textbook HMAC over any 64-byte-block hash, written out on its own.
Digest Hmac(const HashFn& hash, Vec key, const Vec& message) {
  if (key.size() > 64) {
    const Digest k = hash(key);
    key.assign(k.begin(), k.end());
  }
  key.resize(64, 0);
  Vec inner, outer;
  for (auto b : key) inner.push_back(b ^ 0x36);
  for (auto b : key) outer.push_back(b ^ 0x5c);
  inner.insert(inner.end(), message.begin(), message.end());
  const Digest ih = hash(inner);
  outer.insert(outer.end(), ih.begin(), ih.end());
  return hash(outer);
}

// H0, then one HMAC layer per path element, each using the layer below as its hash.
HashFn Layers(const std::vector<Vec>& path) {
  HashFn h = [](const Vec& m) { return common::crypto::HmacSha256(Label("VMess AEAD KDF"), m); };
  for (const auto& p : path) h = [below = h, p](const Vec& m) { return Hmac(below, p, m); };
  return h;
}

Vec Range(std::uint8_t from, std::uint8_t n) {
  Vec v;
  for (std::uint8_t i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(from + i));
  return v;
}

TEST(KDF, EqualsTheLayeredHmacConstruction) {
  const Vec key = Range(0, 16);
  const std::vector<std::vector<Vec>> paths = {
      {},
      {V("AES Auth ID Encryption")},
      {V("VMess Header AEAD Key"), Range(16, 16), Range(32, 8)},
      {V(std::string(70, 'x'))},  // longer than a block: the layer below hashes it first
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.size());
    std::vector<Bytes> spans(path.begin(), path.end());
    EXPECT_EQ(KDF(key, spans), Layers(path)(key));
  }
  // With an empty path it is plain HMAC-SHA-256 keyed with the constant.
  EXPECT_EQ(KDF(key, {}), common::crypto::HmacSha256(Label("VMess AEAD KDF"), key));
}

// Known answers computed separately (a general-purpose HMAC library with the layers written out).
TEST(KDF, KnownAnswers) {
  const Vec key = Range(0, 16);
  const Vec a = Range(16, 16);
  const Vec n = Range(32, 8);
  EXPECT_EQ(Hex(KDF(key, {})), "ebdb909829820c287b7d7601fe00d5b093f4485a027311c2205e9007d5fc9c16");
  EXPECT_EQ(Hex(KDF(key, {Label("AES Auth ID Encryption")})),
            "9fa4289c41650861a45b34aeab3879fe4785dce57ab3f68cfb0cc60fca69460a");
  EXPECT_EQ(Hex(KDF(key, {Label("VMess Header AEAD Key"), a, n})),
            "09a9a6b3aa1cc3395e9bb28a662ba9db5708d12e986084229e718c2f0ba60d7e");
  const auto full = KDF(key, {Label("AES Auth ID Encryption")});
  const auto half = KDF16(key, {Label("AES Auth ID Encryption")});
  EXPECT_TRUE(std::equal(half.begin(), half.end(), full.begin()));
}

TEST(KDF, EveryElementAndItsOrderMatter) {
  const Vec key = Range(0, 16);
  const auto base = KDF(key, {Label("a"), Label("b")});
  EXPECT_NE(base, KDF(key, {Label("b"), Label("a")}));
  EXPECT_NE(base, KDF(key, {Label("a")}));
  EXPECT_NE(base, KDF(key, {Label("ab")}));
  EXPECT_NE(base, KDF(Range(1, 16), {Label("a"), Label("b")}));
}

}  // namespace
}  // namespace zerran::proxy::vmess::aead
