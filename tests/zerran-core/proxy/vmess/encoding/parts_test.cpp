/*
 * Checks three small building blocks of the body encoding on their own: the per-chunk nonce, the
 * widened ChaCha key, and the masking of chunk sizes. Each result is rebuilt independently from
 * its definition, using plain byte operations, MD5 or SHAKE128 straight from OpenSSL, and then
 * compared.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "zerran-core/common/crypto/hash.h"
#include "zerran-core/proxy/vmess/encoding/chacha_key.h"
#include "zerran-core/proxy/vmess/encoding/chunk_nonce.h"
#include "zerran-core/proxy/vmess/encoding/shake_size.h"

namespace zerran::proxy::vmess::encoding {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Iota(std::size_t n, std::uint8_t from) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(from + i);
  return v;
}

TEST(ChunkNonceTest, CounterInFrontOfTheIvAndWrapping) {
  const Bytes iv = Iota(16, 0xA0);
  auto gen = GenerateChunkNonce(iv, 12);
  std::vector<Bytes> nonces;
  // One round more than a 16-bit counter can count, so that the last nonce shows the wrap.
  for (int i = 0; i <= 65536; ++i) {
    auto n = gen->Next();
    nonces.emplace_back(n.begin(), n.end());
  }
  for (int i : {0, 1, 255, 256, 65535}) {
    SCOPED_TRACE(i);
    // The counter replaces the first two IV bytes, high byte first: 256 gives 01 00, then A2 to
    // AB.
    Bytes want = {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    want.insert(want.end(), iv.begin() + 2, iv.begin() + 12);
    EXPECT_EQ(nonces[static_cast<std::size_t>(i)], want);
  }
  EXPECT_EQ(nonces[65536], nonces[0]);
}

TEST(ChachaKeyTest, TwoChainedDigests) {
  const Bytes zeros(16, 0);
  const auto key = GenerateChacha20Poly1305Key(zeros);
  const Bytes first(key.begin(), key.begin() + 16);
  const Bytes second(key.begin() + 16, key.end());
  // MD5 of sixteen zero bytes.
  EXPECT_EQ(first, (Bytes{0x4a, 0xe7, 0x13, 0x36, 0xe4, 0x4b, 0xf9, 0xbf, 0x79, 0xd2, 0x75, 0x2e, 0x23, 0x48, 0x18, 0xa5}));
  // The second half is the MD5 of the first half, not of the input again.
  const auto again = common::crypto::Md5(first);
  EXPECT_EQ(second, Bytes(again.begin(), again.end()));
}

Bytes ShakeOutput(std::span<const std::uint8_t> input, std::size_t n) {
  Bytes out(n);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_shake128(), nullptr);
  EVP_DigestUpdate(ctx, input.data(), input.size());
  // Finalising ends the context's use, so the whole stretch is drawn in one call.
  EVP_DigestFinalXOF(ctx, out.data(), n);
  EVP_MD_CTX_free(ctx);
  return out;
}

// Every draw, whether a size mask or a padding length, takes the next two bytes of SHAKE128(IV).
TEST(ShakeSizeParserTest, DrawsFollowTheStream) {
  const Bytes iv = Iota(16, 1);
  // Room for 300 draws of two bytes; the loop below uses 200.
  const Bytes stream = ShakeOutput(iv, 2 * 300);
  auto value = [&](std::size_t i) { return static_cast<std::uint16_t>(stream[2 * i] << 8 | stream[2 * i + 1]); };
  ShakeSizeParser writer(iv);
  ShakeSizeParser reader(iv);
  EXPECT_EQ(writer.SizeBytes(), 2u);
  EXPECT_EQ(writer.MaxPaddingLen(), 64);
  std::size_t draw = 0;
  for (int i = 0; i < 100; ++i) {
    // The low six bits give 0 to 63, so the maximum of 64 is never reached: a draw of 0x1234 gives
    // 0x34, or 52.
    EXPECT_EQ(writer.NextPaddingLen(), value(draw) & 0x3F);
    EXPECT_EQ(reader.NextPaddingLen(), value(draw) & 0x3F);
    ++draw;
    const auto size = static_cast<std::uint16_t>(i * 97);
    std::uint8_t field[2];
    ASSERT_TRUE(writer.Encode(size, field));
    // The mask is a plain XOR, so the reader recovers the size only if it has made exactly as many
    // draws as the writer. One skipped padding draw would garble every later size.
    EXPECT_EQ(static_cast<std::uint16_t>(field[0] << 8 | field[1]), size ^ value(draw));
    EXPECT_EQ(*reader.Decode(field), size);
    ++draw;
  }
}

}  // namespace
}  // namespace zerran::proxy::vmess::encoding
