#include "zerran-core/common/bytespool/pool.h"

#include <gtest/gtest.h>

namespace zerran::common::bytespool {
namespace {

TEST(PoolTest, AllocGivesTheFullSizeOfTheFirstPoolThatFits) {
  struct Case {
    std::size_t request;
    std::size_t size;
  };
  for (auto c : {Case{1, 2048}, Case{2048, 2048}, Case{2049, 8192}, Case{8193, 32768}, Case{131072, 131072},
                 Case{200000, 200000}}) {
    EXPECT_EQ(Alloc(c.request).size(), c.size) << "request " << c.request;
  }
}

TEST(PoolTest, FreedArraysAreReusedAndSmallOnesAreDropped) {
  Bytes a = Alloc(2048);
  const auto* kept = a.data();
  Free(std::move(a));
  // An array below the smallest pool must not land in any pool.
  Free(Bytes(100));
  Bytes again = Alloc(1);
  EXPECT_EQ(again.data(), kept);
  EXPECT_EQ(again.size(), 2048u);
}

TEST(PoolTest, OversizedArraysGoToTheLargestPool) {
  Bytes big = Alloc(200000);
  const auto* kept = big.data();
  Free(std::move(big));
  Bytes again = Alloc(131072);
  EXPECT_EQ(again.data(), kept);
  EXPECT_EQ(again.size(), 131072u);
}

}  // namespace
}  // namespace zerran::common::bytespool
