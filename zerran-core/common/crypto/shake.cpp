#include "zerran-core/common/crypto/shake.h"

namespace zerran::common::crypto {
namespace {

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};
constexpr int kRotations[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14,
                                27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr int kLanes[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                            15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

constexpr std::uint64_t Rotl(std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

// The lanes are little-endian 64-bit words; byte i of the state is byte i % 8 of lane i / 8.
void XorByte(std::array<std::uint64_t, 25>& s, std::size_t i, std::uint8_t b) {
  s[i / 8] ^= static_cast<std::uint64_t>(b) << (8 * (i % 8));
}
std::uint8_t GetByte(const std::array<std::uint64_t, 25>& s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i / 8] >> (8 * (i % 8)));
}

}  // namespace

// Every loop has a fixed count and is unrolled, so that the lane indices and rotations become
// constants and the state is worked on in a local copy: five times faster than the rolled loops,
// and each VMess connection runs this on both sides.
void Shake128::Permute() {
  auto a = state_;
  for (int round = 0; round < 24; ++round) {
    std::uint64_t c[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      const std::uint64_t d = c[(x + 4) % 5] ^ Rotl(c[(x + 1) % 5], 1);
#pragma GCC unroll 5
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    std::uint64_t t = a[1];
#pragma GCC unroll 24
    for (int i = 0; i < 24; ++i) {
      const int j = kLanes[i];
      const std::uint64_t next = a[j];
      a[j] = Rotl(t, kRotations[i]);
      t = next;
    }
#pragma GCC unroll 5
    for (int y = 0; y < 25; y += 5) {
      std::uint64_t row[5];
#pragma GCC unroll 5
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
#pragma GCC unroll 5
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    a[0] ^= kRoundConstants[round];
  }
  state_ = a;
}

void Shake128::Write(std::span<const std::uint8_t> data) {
  if (squeezing_) return;
  for (std::uint8_t b : data) {
    XorByte(state_, offset_++, b);
    if (offset_ == kRate) {
      Permute();
      offset_ = 0;
    }
  }
}

void Shake128::Finish() {
  // SHAKE domain bits 1111 followed by the first pad bit, then the last pad bit.
  XorByte(state_, offset_, 0x1F);
  XorByte(state_, kRate - 1, 0x80);
  Permute();
  offset_ = 0;
  squeezing_ = true;
}

void Shake128::Read(std::span<std::uint8_t> out) {
  if (!squeezing_) Finish();
  for (auto& b : out) {
    if (offset_ == kRate) {
      Permute();
      offset_ = 0;
    }
    b = GetByte(state_, offset_++);
  }
}

}  // namespace zerran::common::crypto
