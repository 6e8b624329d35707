// Which thread serves a new connection: the accepting one unless it serves more than two live
// connections beyond the least busy one, so that a connection's work stays on one thread without
// piling every connection of a listener onto it.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/runtime/io_pool.h"

namespace zerran::common::runtime {
namespace {

TEST(PlacementTest, ChooseThread) {
  struct Case {
    const char* name;
    std::vector<std::size_t> live;
    std::optional<std::size_t> local;
    std::size_t want;
  };
  for (const Case& c : {
           Case{"all idle: the accepting thread", {0, 0}, 1, 1},
           Case{"accepting thread as idle as the least busy", {3, 5, 3}, 2, 2},
           Case{"accepting thread two ahead: keeps it", {3, 1, 2}, 0, 0},
           Case{"accepting thread three ahead: the least busy", {4, 1, 2}, 0, 1},
           Case{"off the pool: the least busy, first of equals", {2, 1, 1}, std::nullopt, 1},
           Case{"a thread outside the pool counts as off it", {1, 0}, 7, 1},
           Case{"a burst from one thread spreads", {5, 2}, 0, 1},
           Case{"one thread", {9}, 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseThread(c.live, c.local), c.want);
  }
}

TEST(PlacementTest, ALoadCountsUntilReleasedOnceOrGone) {
  std::atomic<std::size_t> live{0};
  {
    auto load = std::make_shared<ConnectionLoad>(live);
    const auto ctx = ContextWithLoad({}, load);
    EXPECT_EQ(live.load(), 1u);
    ReleaseLoad(ctx);
    ReleaseLoad(ctx);  // a second end of the same connection
    EXPECT_EQ(live.load(), 0u);
    ReleaseLoad({});  // a context without a load
  }
  EXPECT_EQ(live.load(), 0u);
  { ConnectionLoad forgotten(live); }
  EXPECT_EQ(live.load(), 0u);
}

}  // namespace
}  // namespace zerran::common::runtime
