/*
 * Checks the functions that join, split, copy, read and write MultiBuffers, and then
 * MultiBufferContainer. The usual path is to build Buffers of given lengths with MakeMulti, save
 * the content with String, make the call, and compare both Lengths and String. The lengths show
 * where the borders fell, the string that no byte was lost or reordered; neither check covers the
 * other. The expected numbers rest on a Buffer that holds 2048 bytes. Coroutines run through
 * RunCoro on a local io_context, with a ChunkReader or RecordingWriter at the far end.
 */
#include "zerran-core/common/buf/multi_buffer.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fakes.h"
#include "support/coro.h"
#include "zerran-core/common/buf/container.h"
#include "zerran-core/common/buf/io.h"

namespace zerran::common::buf {
namespace {

using testing::ChunkReader;
using testing::Lengths;
using testing::MakeMulti;
using testing::Pattern;
using testing::RecordingWriter;
using zerran::testing::RunCoro;
using L = std::vector<std::int32_t>;

TEST(MultiBufferTest, MergeBytesFillsTheLastBufferFirst) {
  struct Case {
    L before;
    L after;
  };
  // 5000 bytes are 2048 + 2048 + 904. With 2000 already there, 48 go into the free end of that
  // Buffer and the other 4952 make 2048 + 2048 + 856.
  for (const auto& c : {Case{{}, {2048, 2048, 904}}, Case{{2000}, {2048, 2048, 2048, 856}}}) {
    MultiBuffer mb = MakeMulti(c.before);
    const std::string old = String(mb);
    auto bytes = Pattern(5000, 42);
    MergeBytes(mb, bytes);
    EXPECT_EQ(Lengths(mb), c.after);
    EXPECT_EQ(String(mb), old + std::string(bytes.begin(), bytes.end()));
  }
}

TEST(MultiBufferTest, MergeMultiMovesEverything) {
  MultiBuffer dest = MakeMulti({10});
  MultiBuffer src = MakeMulti({20, 30}, 5);
  // Taken before the call, since the merge empties src. The seed of 5 keeps its bytes different
  // from those of dest.
  const std::string want = String(dest) + String(src);
  MergeMulti(dest, src);
  EXPECT_TRUE(src.empty());
  EXPECT_EQ(String(dest), want);
}

TEST(MultiBufferTest, CompactMergesNeighboursThatFitTogether) {
  struct Case {
    L in;
    L out;
  };
  // 1000 + 1000 fit in one Buffer, but 2000 + 100 and then 100 + 2000 are 2100 and do not, so the
  // 100 stays alone. A merged Buffer can grow again, as 10 + 20 + 30 shows. 2048 + 1 is one byte
  // too many.
  for (const auto& c : {Case{{1000, 1000, 100, 2000}, {2000, 100, 2000}}, Case{{10, 20, 30}, {60}},
                        Case{{2048, 1}, {2048, 1}}, Case{{}, {}}}) {
    MultiBuffer mb = MakeMulti(c.in);
    const std::string want = String(mb);
    Compact(mb);
    EXPECT_EQ(Lengths(mb), c.out);
    EXPECT_EQ(String(mb), want);
  }
}

TEST(MultiBufferTest, CompactMovesContentThatStartsLate) {
  // 500 bytes at the far end of their storage and 1000 more still fit in one Buffer.
  MultiBuffer mb = MakeMulti({2000, 1000}, 3);
  // Leaves 500 bytes with only 48 free behind them, so the next 1000 fit only once the content has
  // moved to the front.
  mb[0].Advance(1500);
  const std::string want = String(mb);
  Compact(mb);
  EXPECT_EQ(Lengths(mb), L{1500});
  EXPECT_EQ(String(mb), want);
}

TEST(MultiBufferTest, SplitSizeTakesAtMostSize) {
  struct Case {
    L in;
    std::int32_t size;
    L taken;
    L rest;
  };
  // Only a first Buffer larger than the size is cut, as with 1500 and 100. Otherwise whole Buffers
  // are taken while they fit: after 60, the 50 would make 110 and stays behind uncut, while 60 +
  // 40 meets the limit exactly and is taken.
  for (const auto& c : {Case{{1500}, 100, {100}, {1400}}, Case{{60, 50}, 100, {60}, {50}},
                        Case{{60, 40, 5}, 100, {60, 40}, {5}}, Case{{10, 20}, 2048, {10, 20}, {}}, Case{{}, 10, {}, {}}}) {
    MultiBuffer mb = MakeMulti(c.in);
    const std::string all = String(mb);
    MultiBuffer taken = SplitSize(mb, c.size);
    EXPECT_EQ(Lengths(taken), c.taken);
    EXPECT_EQ(Lengths(mb), c.rest);
    EXPECT_EQ(String(taken) + String(mb), all);
  }
}

TEST(MultiBufferTest, SplitBytesKeepsAPartlyReadBufferFirst) {
  MultiBuffer mb = MakeMulti({100, 200, 300});
  const std::string all = String(mb);
  std::vector<std::uint8_t> out(250);
  // The first 100 bytes and 150 of the next 200 are taken, so the second Buffer stays at the front
  // with its last 50.
  EXPECT_EQ(SplitBytes(mb, out), 250u);
  EXPECT_EQ(Lengths(mb), (L{50, 300}));
  EXPECT_EQ(std::string(out.begin(), out.end()) + String(mb), all);
}

TEST(MultiBufferTest, SplitFirstBytesDropsWhatDoesNotFit) {
  MultiBuffer mb = MakeMulti({100, 200});
  const std::string second = mb[1].String();
  std::vector<std::uint8_t> out(60);
  // 60 of the first Buffer's 100 bytes are copied and the other 40 are gone with it, unlike
  // SplitBytes, which would keep them.
  EXPECT_EQ(SplitFirstBytes(mb, out), 60u);
  ASSERT_EQ(mb.size(), 1u);
  EXPECT_EQ(mb[0].String(), second);
  MultiBuffer none;
  EXPECT_EQ(SplitFirstBytes(none, out), 0u);
}

TEST(MultiBufferTest, CopyStopsAfterTheFirstBufferThatDoesNotFitWhole) {
  MultiBuffer mb = MakeMulti({100, 200, 300});
  std::vector<std::uint8_t> out(250);
  // 100 + 150 bytes are copied, and the source keeps all 600, so it can still be compared below.
  EXPECT_EQ(Copy(mb, out), 250u);
  EXPECT_EQ(std::string(out.begin(), out.end()), String(mb).substr(0, 250));
  EXPECT_EQ(Len(mb), 600);
}

TEST(MultiBufferTest, LenAndIsEmptyCountAbsentBuffersAsEmpty) {
  MultiBuffer mb;
  // A default-constructed Buffer, as opposed to the empty one from Buffer::New below; both must
  // count as zero bytes.
  mb.emplace_back();
  mb.push_back(Buffer::New());
  EXPECT_TRUE(IsEmpty(mb));
  EXPECT_EQ(Len(mb), 0);
  mb[1].WriteString("x");
  EXPECT_FALSE(IsEmpty(mb));
}

TEST(MultiBufferTest, ReadFromReadsTheWholeStream) {
  boost::asio::io_context io;
  ChunkReader reader({Pattern(1000), Pattern(3000, 1), Pattern(1000, 2)});
  auto result = RunCoro(io, ReadFrom(reader));
  ASSERT_TRUE(result);
  // The eof that ends the stream is the normal end and is not reported as an error. The chunk
  // borders are gone too: 1000 + 3000 + 1000 is repacked as 2048 + 2048 + 904.
  EXPECT_FALSE(result->error);
  EXPECT_EQ(Lengths(result->mb), (L{2048, 2048, 904}));
}

TEST(MultiBufferTest, ReadFromReturnsWhatCameWithTheFailure) {
  boost::asio::io_context io;
  ChunkReader reader({Pattern(3000)}, Error("test", "reset"));
  auto result = RunCoro(io, ReadFrom(reader));
  // The call itself succeeds; the failure travels in `error` beside the bytes read before it, so a
  // caller has to look at both.
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->error);
  EXPECT_EQ(result->error->Text(), "test: reset");
  EXPECT_EQ(Len(result->mb), 3000);
}

TEST(MultiBufferTest, ReadAllToBytes) {
  boost::asio::io_context io;
  auto data = Pattern(4100);
  // 4100 is 4 bytes more than two full Buffers.
  ChunkReader reader({data});
  auto bytes = RunCoro(io, ReadAllToBytes(reader));
  ASSERT_TRUE(bytes && *bytes);
  EXPECT_EQ(**bytes, data);

  ChunkReader empty({});
  auto none = RunCoro(io, ReadAllToBytes(empty));
  ASSERT_TRUE(none && *none);
  // A stream that ends at once gives an empty result, not an error.
  EXPECT_TRUE((*none)->empty());
}

TEST(MultiBufferTest, WriteMultiBufferKeepsTheUnwrittenRest) {
  boost::asio::io_context io;
  RecordingWriter sink;
  // The 10 and the 20 are written and the third call fails, so the 30 must still be in mb whole,
  // ready for the caller to handle.
  sink.fail_after = 2;
  MultiBuffer mb = MakeMulti({10, 20, 30, 40});
  auto result = RunCoro(io, WriteMultiBuffer(sink, mb));
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_EQ(Lengths(mb), (L{30, 40}));
  EXPECT_EQ(sink.sizes, (std::vector<std::size_t>{10, 20}));
}

TEST(MultiBufferTest, WriteMultiBufferFinishesPartialWrites) {
  boost::asio::io_context io;
  RecordingWriter sink;
  // The 2000 byte Buffer needs several calls (700, 700, 600), so stopping after one short count
  // would lose bytes.
  sink.max_per_call = 700;
  MultiBuffer mb = MakeMulti({2000, 10});
  const std::string want = String(mb);
  auto result = RunCoro(io, WriteMultiBuffer(sink, mb));
  ASSERT_TRUE(result && *result);
  EXPECT_TRUE(mb.empty());
  EXPECT_EQ(std::string(sink.data.begin(), sink.data.end()), want);
}

TEST(MultiBufferTest, ContainerServesBytesAndMultiBuffers) {
  boost::asio::io_context io;
  // Takes off the layer RunCoro puts around the coroutine's own Result, so the checks below see
  // that Result directly.
  auto run = [&](auto coro) { return *RunCoro(io, std::move(coro)); };
  MultiBufferContainer c;
  auto bytes = Pattern(3000);
  ASSERT_TRUE(run(c.Write(bytes)));
  std::vector<std::uint8_t> out(1000);
  auto n = run(c.Read(out));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1000u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
  // Read and ReadMultiBuffer draw on the same content: 1000 of the 3000 bytes are used up, so 2000
  // are left here and the next Read finds the end.
  auto rest = run(c.ReadMultiBuffer());
  ASSERT_TRUE(rest);
  EXPECT_EQ(Len(*rest), 2000);
  auto end = run(c.Read(out));
  ASSERT_FALSE(end);
  EXPECT_TRUE(errors::Is(end.error(), errors::Errc::eof));
  ASSERT_TRUE(run(c.WriteMultiBuffer(MakeMulti({5}))));
  EXPECT_EQ(Len(c.Content()), 5);
  // Close drops the 5 bytes nobody has read.
  ASSERT_TRUE(c.Close());
  EXPECT_TRUE(c.Content().empty());
}

}  // namespace
}  // namespace zerran::common::buf
