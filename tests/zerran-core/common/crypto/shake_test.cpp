#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "hex.h"
#include "zerran-core/common/crypto/shake.h"

namespace zerran::common::crypto {
namespace {

using testing::ToHex;

std::vector<std::uint8_t> OneShot(std::span<const std::uint8_t> input, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_shake128(), nullptr);
  EVP_DigestUpdate(ctx, input.data(), input.size());
  EVP_DigestFinalXOF(ctx, out.data(), n);
  EVP_MD_CTX_free(ctx);
  return out;
}

TEST(Shake128Test, EmptyInput) {
  Shake128 s;
  std::vector<std::uint8_t> out(32);
  s.Read(out);
  EXPECT_EQ(ToHex(out), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
}

// Inputs around the 168-byte rate, absorbed in pieces, squeezed in pieces that cross block
// boundaries: the joined output must equal a one-shot squeeze of the same total length.
TEST(Shake128Test, IncrementalMatchesOneShot) {
  const std::size_t input_sizes[] = {0, 1, 16, 167, 168, 169, 500};
  const std::vector<std::size_t> squeezes[] = {{2, 2, 2}, {1, 167, 1, 168, 200}, {168, 168, 168}, {1000}, {2}};
  for (auto size : input_sizes) {
    std::vector<std::uint8_t> input(size);
    for (std::size_t i = 0; i < size; ++i) input[i] = static_cast<std::uint8_t>(i * 13 + 5);
    for (const auto& pieces : squeezes) {
      SCOPED_TRACE(::testing::Message() << "input " << size << ", pieces " << pieces.size());
      Shake128 s;
      // Absorb in two parts to exercise the absorbing offset too.
      s.Write(std::span(input).first(size / 3));
      s.Write(std::span(input).subspan(size / 3));
      std::vector<std::uint8_t> got;
      for (auto n : pieces) {
        std::vector<std::uint8_t> part(n);
        s.Read(part);
        got.insert(got.end(), part.begin(), part.end());
      }
      EXPECT_EQ(got, OneShot(input, got.size()));
    }
  }
}

}  // namespace
}  // namespace zerran::common::crypto
