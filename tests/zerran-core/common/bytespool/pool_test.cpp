#include "zerran-core/common/bytespool/pool.h"

#include <latch>
#include <set>
#include <thread>
#include <vector>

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

TEST(PoolTest, ArraysFreedOnOneThreadAreTakenOnAnother) {
  // Like a pipe's ends: one thread frees far more than it keeps, another then allocates. The first
  // stays alive meanwhile, so that nothing it holds goes back to malloc to be handed out again.
  std::set<const std::uint8_t*> freed;
  const std::uint8_t* taken = nullptr;
  std::latch given_back(1), done(1);
  std::thread freeing([&] {
    std::vector<Bytes> arrays;
    for (int i = 0; i < 256; ++i) arrays.push_back(Alloc(2048));
    for (auto& a : arrays) {
      freed.insert(a.data());
      Free(std::move(a));
    }
    given_back.count_down();
    done.wait();
  });
  std::thread taking([&] {
    given_back.wait();
    Bytes b = Alloc(2048);
    taken = b.data();
    EXPECT_EQ(b.size(), 2048u);
    done.count_down();
  });
  taking.join();
  freeing.join();
  EXPECT_TRUE(freed.contains(taken)) << "the second thread got a fresh array instead of one the first gave back";
}

}  // namespace
}  // namespace zerran::common::bytespool
