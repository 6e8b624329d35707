/*
 * Checks the outbound manager's bookkeeping with fake handlers that count their starts and closes:
 * which one is the default, which tags are found or selected, and when handlers are started and
 * closed. The tests keep their own pointers to the fakes, so the counts stay readable after the
 * manager drops a handler. No traffic is dispatched.
 */
#include "zerran-core/app/proxyman/outbound/manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "zerran-core/transport/link.h"

namespace zerran::app::proxyman::outbound {
namespace {

class FakeHandler final : public features::outbound::Handler {
 public:
  explicit FakeHandler(std::string tag) : tag_(std::move(tag)) {}
  Result<void> Start() override {
    ++starts;
    return {};
  }
  Result<void> Close() override {
    ++closes;
    // The call is counted before the failure is returned, so a failed close still shows up in the
    // count.
    if (fail_close) return unexpected(Error(std::make_error_code(std::errc::io_error)));
    return {};
  }
  std::string Tag() const override { return tag_; }
  boost::asio::awaitable<void> Dispatch(common::Context, transport::Link) override { co_return; }

  int starts = 0;
  int closes = 0;
  bool fail_close = false;

 private:
  std::string tag_;
};

std::shared_ptr<FakeHandler> H(std::string tag) { return std::make_shared<FakeHandler>(std::move(tag)); }

TEST(OutboundManagerTest, DefaultHandlerFollowsAdditionAndRemoval) {
  Manager m;
  common::Context ctx;
  auto proxy = H("proxy");
  auto direct = H("direct");
  ASSERT_TRUE(m.AddHandler(ctx, proxy));
  ASSERT_TRUE(m.AddHandler(ctx, direct));
  // The first handler added becomes the default, and later additions do not displace it.
  EXPECT_EQ(m.GetDefaultHandler(), proxy);

  // Replacing the default's tag keeps the old object as default.
  auto proxy2 = H("proxy");
  ASSERT_TRUE(m.AddHandler(ctx, proxy2));
  EXPECT_EQ(m.GetHandler("proxy"), proxy2);
  EXPECT_EQ(m.GetDefaultHandler(), proxy);

  // Removing by the default's tag leaves no default until the next addition; nothing is closed.
  ASSERT_TRUE(m.RemoveHandler(ctx, "proxy"));
  // The default is matched by tag, not by object. The tag now led to proxy2, yet the older object
  // was dropped as default because it carries the same tag.
  EXPECT_EQ(m.GetDefaultHandler(), nullptr);
  EXPECT_EQ(m.GetHandler("proxy"), nullptr);
  EXPECT_EQ(proxy2->closes, 0);
  ASSERT_TRUE(m.RemoveHandler(ctx, "missing"));  // no error for a missing tag
  auto block = H("block");
  ASSERT_TRUE(m.AddHandler(ctx, block));
  EXPECT_EQ(m.GetDefaultHandler(), block);

  auto err = m.RemoveHandler(ctx, "");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "not enough information for making a decision");
}

TEST(OutboundManagerTest, UntaggedHandlersAreNeverFoundOrSelected) {
  Manager m;
  common::Context ctx;
  auto untagged = H("");
  ASSERT_TRUE(m.AddHandler(ctx, untagged));
  for (auto tag : {"proxy", "direct", "pr"}) ASSERT_TRUE(m.AddHandler(ctx, H(tag)));
  // An untagged handler cannot be looked up, but as the first one added it still serves as
  // default.
  EXPECT_EQ(m.GetDefaultHandler(), untagged);
  EXPECT_EQ(m.GetHandler(""), nullptr);

  auto selected = m.Select({"pr"});
  // Sorted first, so the check does not depend on the order in which Select returns tags.
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, (std::vector<std::string>{"pr", "proxy"}));
  EXPECT_TRUE(m.Select({}).empty());
  // The tag "proxy" matches both prefixes and "pr" only the first, which makes three matches but
  // two tags.
  EXPECT_EQ(m.Select({"pr", "pro"}).size(), 2u);  // each tag once
}

TEST(OutboundManagerTest, RunningManagerStartsNewHandlersAndCloseGathersFailures) {
  Manager m;
  common::Context ctx;
  auto early = H("early");
  ASSERT_TRUE(m.AddHandler(ctx, early));
  EXPECT_EQ(early->starts, 0);
  ASSERT_TRUE(m.Start());
  EXPECT_EQ(early->starts, 1);
  auto late = H("");
  ASSERT_TRUE(m.AddHandler(ctx, late));
  // Adding to a running manager starts the handler at once, so no second call to Start is needed.
  EXPECT_EQ(late->starts, 1);

  // The failing handler does not cut the shutdown short: the other one is closed too, and the
  // error is returned at the end.
  early->fail_close = true;
  auto closed = m.Close();
  EXPECT_FALSE(closed);
  EXPECT_EQ(early->closes, 1);
  EXPECT_EQ(late->closes, 1);
}

}  // namespace
}  // namespace zerran::app::proxyman::outbound
