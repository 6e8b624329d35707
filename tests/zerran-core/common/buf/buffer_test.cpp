/*
 * Checks how a fixed-size Buffer fills itself from a reader and moves its content. Reads append
 * after the existing bytes, and the tests compare the returned count, the resulting length and the
 * number of reader calls.
 */
#include "zerran-core/common/buf/buffer.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fakes.h"
#include "support/coro.h"
#include "zerran-core/common/buf/io.h"

namespace zerran::common::buf {
namespace {

using testing::ChunkReader;
using testing::Pattern;
using zerran::testing::RunCoro;

// The first two chunks give 600 bytes and the third only 100 of its 300, which makes 700; with
// "head" in front the length is 704.
TEST(BufferTest, ReadFullFromCollectsChunksUntilTheSize) {
  boost::asio::io_context io;
  ChunkReader reader({Pattern(300), Pattern(300, 9), Pattern(300, 3)});
  Buffer b = Buffer::New();
  b.WriteString("head");
  auto n = RunCoro(io, b.ReadFullFrom(reader, 700));
  // The outer value tells whether the coroutine delivered a result, the inner one whether the read
  // succeeded.
  ASSERT_TRUE(n && *n);
  EXPECT_EQ(**n, 700u);
  EXPECT_EQ(b.Len(), 704);
  EXPECT_EQ(b.String().substr(0, 4), "head");
}

TEST(BufferTest, ReadFullFromReportsHowTheStreamEnded) {
  struct Case {
    std::vector<std::vector<std::uint8_t>> chunks;
    errors::Errc want;
    std::int32_t len_after;
  };
  // An end before any byte is a plain eof; an end after 10 of 100 bytes is unexpected_eof, and
  // those 10 bytes stay in the buffer.
  for (auto& c : std::vector<Case>{{{}, errors::Errc::eof, 0}, {{Pattern(10)}, errors::Errc::unexpected_eof, 10}}) {
    boost::asio::io_context io;
    ChunkReader reader(c.chunks);
    Buffer b = Buffer::New();
    auto n = RunCoro(io, b.ReadFullFrom(reader, 100));
    ASSERT_TRUE(n && !*n);
    EXPECT_TRUE(errors::Is(n->error(), c.want)) << n->error().Text();
    EXPECT_EQ(b.Len(), c.len_after);
  }
}

TEST(BufferTest, ReadFullFromPastTheEndIsRefused) {
  boost::asio::io_context io;
  ChunkReader reader({Pattern(4000)});
  Buffer b = Buffer::New();
  b.Extend(100);
  // 100 bytes in use plus 2000 wanted is 2100, more than the buffer's 2048. The check comes before
  // reading, so no stream data is lost.
  auto n = RunCoro(io, b.ReadFullFrom(reader, 2000));
  ASSERT_TRUE(n && !*n);
  EXPECT_EQ(n->error().Text(), "common/buf: out of bound: 2100");
  EXPECT_EQ(reader.calls, 0);
}

TEST(BufferTest, ReadFromTakesOneReadIntoTheTail) {
  boost::asio::io_context io;
  ChunkReader reader({Pattern(3000)});
  Buffer b = Buffer::New();
  b.Extend(48);
  auto n = RunCoro(io, b.ReadFrom(reader));
  ASSERT_TRUE(n && *n);
  // With 48 of 2048 bytes used, the tail takes 2000 of the 3000 offered.
  EXPECT_EQ(**n, 2000u);
  EXPECT_TRUE(b.IsFull());
  EXPECT_EQ(reader.calls, 1);
}

TEST(BufferTest, RebaseKeepsTheContent) {
  Buffer b = Buffer::New();
  b.WriteString("0123456789");
  b.Advance(4);
  b.Rebase();
  EXPECT_EQ(b.Start(), 0);
  EXPECT_EQ(b.String(), "456789");
  // Six bytes remain after the advance, and moving them to the front returns the four skipped
  // bytes to the tail.
  EXPECT_EQ(b.Tail().size(), static_cast<std::size_t>(Size - 6));
}

}  // namespace
}  // namespace zerran::common::buf
