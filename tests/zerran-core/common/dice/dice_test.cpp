#include "zerran-core/common/dice/dice.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace zerran::common::dice {
namespace {

TEST(Roll, StaysInRangeAndReachesEveryValue) {
  EXPECT_EQ(Roll(1), 0);
  EXPECT_EQ(Roll(0), 0);
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int v = Roll(5);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 5);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u);
}

TEST(DeterministicDice, SameSeedSameSequence) {
  auto draw = [](std::uint64_t seed) {
    auto d = NewDeterministicDice(seed);
    std::vector<int> out;
    for (int i = 0; i < 32; ++i) out.push_back(d.Roll(3266));
    return out;
  };
  EXPECT_EQ(draw(42), draw(42));
  EXPECT_NE(draw(42), draw(43));
  auto d = NewDeterministicDice(7);
  EXPECT_EQ(d.Roll(1), 0);
}

TEST(FillSecure, FillsEveryByte) {
  // 64 zero bytes from a working source would be a 2^-512 event.
  std::array<std::uint8_t, 64> a{};
  FillSecure(a);
  EXPECT_NE(a, (std::array<std::uint8_t, 64>{}));
}

}  // namespace
}  // namespace zerran::common::dice
