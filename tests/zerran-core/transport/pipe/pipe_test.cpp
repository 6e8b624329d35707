#include "zerran-core/transport/pipe/pipe.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "zerran-core/features/policy/policy.h"

#include "support/coro.h"
#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/multi_buffer.h"

namespace zerran::transport::pipe {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using common::errors::Errc;
using zerran::testing::IoThread;
using zerran::testing::RunCoro;

buf::MultiBuffer Text(std::string_view text) {
  buf::MultiBuffer mb;
  buf::MergeBytes(mb, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return mb;
}

awaitable<std::string> ReadText(std::shared_ptr<Reader> r) {
  auto mb = co_await r->ReadMultiBuffer();
  co_return mb ? buf::String(*mb) : "error: " + mb.error().Text();
}

awaitable<Result<void>> Write(std::shared_ptr<Writer> w, std::string text) { co_return co_await w->WriteMultiBuffer(Text(text)); }

TEST(PipeTest, WritesMergeUntilTheReaderTakesThem) {
  boost::asio::io_context io;
  auto [r, w] = New();
  ASSERT_TRUE(*RunCoro(io, Write(w, "ab")));
  ASSERT_TRUE(*RunCoro(io, Write(w, "cd")));
  EXPECT_EQ(RunCoro(io, ReadText(r)), "abcd");
}

TEST(PipeTest, LimitZeroLetsOneWriteThroughThenWaitsForTheReader) {
  boost::asio::io_context io;
  auto [r, w] = New(WithSizeLimit(0));
  int writes_done = 0;
  boost::asio::co_spawn(
      io,
      [](std::shared_ptr<Writer> w, int& done) -> awaitable<void> {
        for (auto text : {"one", "two"}) {
          if (co_await w->WriteMultiBuffer(Text(text))) ++done;
        }
      }(w, writes_done),
      boost::asio::detached);
  io.poll();
  EXPECT_EQ(writes_done, 1);
  io.restart();
  io.poll();
  EXPECT_EQ(writes_done, 1);  // still waiting
  EXPECT_EQ(RunCoro(io, ReadText(r)), "one");
  io.restart();
  io.poll();
  EXPECT_EQ(writes_done, 2);
  EXPECT_EQ(RunCoro(io, ReadText(r)), "two");
}

TEST(PipeTest, CloseKeepsWaitingDataThenEndsTheStream) {
  boost::asio::io_context io;
  auto [r, w] = New();
  ASSERT_TRUE(*RunCoro(io, Write(w, "last words")));
  ASSERT_TRUE(w->Close());
  EXPECT_EQ(RunCoro(io, ReadText(r)), "last words");
  EXPECT_EQ(RunCoro(io, ReadText(r)), "error: EOF");
  auto late = RunCoro(io, Write(w, "more"));
  ASSERT_TRUE(late && !*late);
  EXPECT_TRUE(common::errors::Is(late->error(), Errc::closed_pipe));
  r->Interrupt();  // nothing happens on a closed pipe
  EXPECT_EQ(RunCoro(io, ReadText(r)), "error: EOF");
}

TEST(PipeTest, InterruptDropsDataAndBothEndsSeeAClosedPipe) {
  boost::asio::io_context io;
  auto [r, w] = New();
  ASSERT_TRUE(*RunCoro(io, Write(w, "lost")));
  r->Interrupt();
  EXPECT_EQ(RunCoro(io, ReadText(r)), "error: io: read/write on closed pipe");
  auto write = RunCoro(io, Write(w, "x"));
  ASSERT_TRUE(write && !*write);
  EXPECT_TRUE(common::errors::Is(write->error(), Errc::closed_pipe));
  ASSERT_TRUE(w->Close());  // nothing happens on an interrupted pipe
  EXPECT_EQ(RunCoro(io, ReadText(r)), "error: io: read/write on closed pipe");
}

TEST(PipeTest, ABlockedWriterIsReleasedByClose) {
  boost::asio::io_context io;
  auto [r, w] = New(WithSizeLimit(0));
  ASSERT_TRUE(*RunCoro(io, Write(w, "fill")));
  std::optional<Result<void>> blocked;
  boost::asio::co_spawn(io, Write(w, "blocked"), [&](std::exception_ptr, Result<void> res) { blocked = res; });
  io.restart();
  io.poll();
  EXPECT_FALSE(blocked);
  ASSERT_TRUE(w->Close());
  io.restart();
  io.poll();
  ASSERT_TRUE(blocked);
  ASSERT_FALSE(*blocked);
  EXPECT_TRUE(common::errors::Is(blocked->error(), Errc::closed_pipe));
  EXPECT_EQ(RunCoro(io, ReadText(r)), "fill");
}

TEST(PipeTest, DiscardOverflowDropsInsteadOfWaiting) {
  boost::asio::io_context io;
  auto [r, w] = New(WithSizeLimit(0), DiscardOverflow());
  ASSERT_TRUE(*RunCoro(io, Write(w, "kept")));
  ASSERT_TRUE(*RunCoro(io, Write(w, "dropped")));
  EXPECT_EQ(RunCoro(io, ReadText(r)), "kept");
}

TEST(PipeTest, OptionsApplyInOrder) {
  boost::asio::io_context io;
  auto [r, w] = New(WithSizeLimit(0), WithoutSizeLimit());
  for (auto text : {"a", "b", "c"}) ASSERT_TRUE(*RunCoro(io, Write(w, text), 1s));
  EXPECT_EQ(RunCoro(io, ReadText(r)), "abc");
}

TEST(PipeTest, ReadTimeoutOnAnEmptyOpenPipe) {
  boost::asio::io_context io;
  auto [r, w] = New();
  const auto start = std::chrono::steady_clock::now();
  auto mb = RunCoro(io, r->ReadMultiBufferTimeout(30ms));
  ASSERT_TRUE(mb && !*mb);
  EXPECT_EQ(mb->error().Text(), "IO timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  ASSERT_TRUE(*RunCoro(io, Write(w, "in time")));
  auto ready = RunCoro(io, r->ReadMultiBufferTimeout(30ms));
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ(buf::String(**ready), "in time");
}

TEST(PipeTest, CopyOnceTimeoutOverAPipe) {
  boost::asio::io_context io;
  auto [r, w] = New();
  auto [r2, w2] = New();
  auto result = RunCoro(io, buf::CopyOnceTimeout(*r, *w2, 20ms));
  ASSERT_TRUE(result && !*result);
  EXPECT_TRUE(common::errors::Is(result->error(), Errc::read_timeout));
  ASSERT_TRUE(*RunCoro(io, Write(w, "once")));
  ASSERT_TRUE(*RunCoro(io, buf::CopyOnceTimeout(*r, *w2, 20ms)));
  EXPECT_EQ(RunCoro(io, ReadText(r2)), "once");
}

TEST(PipeTest, DroppingAnEndReleasesTheOther) {
  boost::asio::io_context io;
  {
    auto [r, w] = New();
    r.reset();
    auto write = RunCoro(io, Write(w, "nobody reads"));
    ASSERT_TRUE(write && !*write);
    EXPECT_TRUE(common::errors::Is(write->error(), Errc::closed_pipe));
  }
  {
    auto [r, w] = New();
    std::optional<std::string> got;
    boost::asio::co_spawn(io, ReadText(r), [&](std::exception_ptr, std::string s) { got = s; });
    io.restart();
    io.poll();
    w.reset();
    io.restart();
    io.run_for(1s);
    EXPECT_EQ(got, "error: io: read/write on closed pipe");
  }
}

TEST(PipeTest, ACancelledReadStopsWaiting) {
  boost::asio::io_context io;
  auto [r, w] = New();
  boost::asio::cancellation_signal cancel;
  std::optional<std::string> got;
  boost::asio::co_spawn(io, ReadText(r),
                        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, std::string s) { got = s; }));
  io.poll();
  cancel.emit(boost::asio::cancellation_type::terminal);
  io.restart();
  io.poll();
  ASSERT_TRUE(got);
  EXPECT_NE(got->find("error: "), std::string::npos);
  // The pipe still works for the next read.
  ASSERT_TRUE(*RunCoro(io, Write(w, "after")));
  EXPECT_EQ(RunCoro(io, ReadText(r)), "after");
}

TEST(PipeTest, EndsOnDifferentThreads) {
  // Writer and reader on their own io_contexts; a small limit makes both sides wait often.
  IoThread writer_thread;
  IoThread reader_thread;
  auto [r, w] = New(WithSizeLimit(4096));
  constexpr int kWrites = 3000;
  auto produced = writer_thread.Spawn([](std::shared_ptr<Writer> w) -> awaitable<bool> {
    for (int i = 0; i < kWrites; ++i) {
      std::string text = std::to_string(i) + ",";
      if (!co_await w->WriteMultiBuffer(Text(text))) co_return false;
    }
    co_return static_cast<bool>(w->Close());
  }(w));
  auto consumed = reader_thread.Spawn([](std::shared_ptr<Reader> r) -> awaitable<std::string> {
    std::string all;
    for (;;) {
      auto mb = co_await r->ReadMultiBuffer();
      if (!mb) break;
      all += buf::String(*mb);
    }
    co_return all;
  }(r));
  ASSERT_EQ(produced.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(consumed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(produced.get());
  std::string want;
  for (int i = 0; i < kWrites; ++i) want += std::to_string(i) + ",";
  EXPECT_EQ(consumed.get(), want);
}

TEST(PipeTest, OptionsFromContextFollowTheBufferPolicy) {
  struct Case {
    std::optional<std::int32_t> policy;
    std::int32_t limit;
  };
  const Case cases[] = {{std::nullopt, features::policy::DefaultBufferSize()}, {4096, 4096}, {0, 0}, {-1, -1}};
  for (const auto& c : cases) {
    common::Context ctx;
    if (c.policy) ctx = features::policy::ContextWithBufferPolicy(ctx, {*c.policy});
    Options o;
    OptionsFromContext(ctx)(o);
    EXPECT_EQ(o.limit, c.limit);
  }
}

}  // namespace
}  // namespace zerran::transport::pipe
