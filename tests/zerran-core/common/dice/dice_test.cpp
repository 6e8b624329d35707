#include "zerran-core/common/dice/dice.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <thread>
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

TEST(FillSecure, DrawsNeverRepeatWithinAThreadAcrossThreadsOrAfterAFork) {
  // Small draws come from a per-thread block: no two of them may share bytes.
  std::set<std::array<std::uint8_t, 16>> seen;
  auto draw = [] {
    std::array<std::uint8_t, 16> a{};
    FillSecure(a);
    return a;
  };
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(seen.insert(draw()).second);
  std::vector<std::array<std::uint8_t, 16>> other(50);
  std::thread([&] {
    for (auto& a : other) a = draw();
  }).join();
  for (const auto& a : other) ASSERT_TRUE(seen.insert(a).second);

  // A forked child starts with a copy of this thread's block; it must not hand out the bytes the
  // parent hands out next.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto a = draw();
    const bool sent = ::write(out[1], a.data(), a.size()) == static_cast<ssize_t>(a.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(out[1]);
  const auto parent = draw();
  std::array<std::uint8_t, 16> from_child{};
  ASSERT_EQ(::read(out[0], from_child.data(), from_child.size()), static_cast<ssize_t>(from_child.size()));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(from_child, parent);
  EXPECT_TRUE(seen.insert(parent).second);
  EXPECT_TRUE(seen.insert(from_child).second);
}

}  // namespace
}  // namespace zerran::common::dice
