/*
 * Checks AES against published vectors, first one 16-byte block at a time and then as a CFB stream
 * over 64 bytes. The block cipher works in place on a fixed-size span. The stream objects hold the
 * running position, so the pieces must be applied in wire order, with separate objects for
 * encrypting and decrypting. Keys and IVs of the wrong length must be refused at construction.
 */
#include <gtest/gtest.h>

#include "hex.h"
#include "zerran-core/common/crypto/block.h"
#include "zerran-core/common/crypto/cfb.h"

namespace zerran::common::crypto {
namespace {

using testing::Hex;
using testing::ToHex;

// FIPS 197 appendix C.1.
TEST(AesBlockTest, PublishedBlock) {
  auto block = AesBlock::New(Hex("000102030405060708090a0b0c0d0e0f"));
  ASSERT_TRUE(block);
  auto data = Hex("00112233445566778899aabbccddeeff");
  std::span<std::uint8_t, 16> span(data.data(), 16);
  // Input and output are the same span, so this also proves that a block can be transformed in
  // place.
  block->Encrypt(span, span);
  EXPECT_EQ(ToHex(data), "69c4e0d86a7b0430d8cdb78070b4c55a");
  block->Decrypt(span, span);
  EXPECT_EQ(ToHex(data), "00112233445566778899aabbccddeeff");
  EXPECT_FALSE(AesBlock::New(Hex("0001")));
}

// SP 800-38A F.3.13 (CFB128-AES128), cut into pieces of various sizes: the stream must carry its
// position across calls, including within a block.
TEST(AesCfbTest, PublishedStreamInAnyPieces) {
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  const auto plain = Hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad"
      "2b417be66c3710");
  const std::string cipher =
      "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0e"
      "eac4c66f9ff7f2e6";
  // Each list adds up to 64, the full length of the vector. {15, 2, 30, 17} stops one byte short
  // of a block boundary and then crosses it.
  const std::vector<std::vector<std::size_t>> cuts = {{64}, {1, 63}, {15, 2, 30, 17}, {16, 16, 16, 16}, {7, 7, 7, 43}};
  for (const auto& pieces : cuts) {
    SCOPED_TRACE(pieces.size());
    auto enc = AesCfbStream::New(key, iv, Direction::Encrypt);
    auto dec = AesCfbStream::New(key, iv, Direction::Decrypt);
    ASSERT_TRUE(enc && dec);
    auto data = plain;
    std::size_t at = 0;
    for (auto n : pieces) {
      enc->Apply(std::span(data).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(ToHex(data), cipher);
    at = 0;
    // Decryption takes the cuts in reverse, 17, 30, 2, 15 for the third list, so its boundaries
    // need not match those used to encrypt.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      dec->Apply(std::span(data).subspan(at, *it));
      at += *it;
    }
    EXPECT_EQ(data, plain);
  }
  EXPECT_FALSE(AesCfbStream::New(key, Hex("00"), Direction::Encrypt));
}

}  // namespace
}  // namespace zerran::common::crypto
