/*
 * Checks the reader and writer that sit between callers and an inner stream and hold bytes back.
 * On the reading side, what a caller did not take stays buffered and must come out first on the
 * next call, whichever read method is used. On the writing side, small writes gather until a
 * Buffer is full, a flush is asked for or buffering is switched off. The inner streams are
 * scripted or recording fakes kept by shared pointer, so a test can inspect them after the wrapper
 * has used them.
 */
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "fakes.h"
#include "support/coro.h"
#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/buffered_writer.h"
#include "zerran-core/common/buf/container.h"
#include "zerran-core/common/buf/writer.h"

namespace zerran::common::buf {
namespace {

using testing::GatherRecordingWriter;
using testing::Lengths;
using testing::MakeMulti;
using testing::Pattern;
using testing::RecordingWriter;
using zerran::testing::RunCoro;

// A MultiBuffer reader with scripted reads, which may be interrupted and closed.
class ClosableScriptedReader final : public Reader, public Interruptible, public Closable {
 public:
  explicit ClosableScriptedReader(std::vector<MultiBuffer> reads) : reads_(std::move(reads)) {}
  Task<Result<MultiBuffer>> ReadMultiBuffer() override {
    // The index stays at the end, so further reads keep reporting eof.
    if (next_ == reads_.size()) co_return unexpected(errors::Sentinel(errors::Errc::eof));
    // The content is moved out, so each scripted read can be given once.
    co_return std::move(reads_[next_++]);
  }
  void Interrupt() override { interrupted = true; }
  Result<void> Close() override {
    closed = true;
    return {};
  }
  bool interrupted = false;
  bool closed = false;

 private:
  std::vector<MultiBuffer> reads_;
  std::size_t next_ = 0;
};

// The seed is raised before each read is made, 10 for the first and 20 for the second, so a mix-up
// between reads should show in the content.
std::vector<MultiBuffer> Reads(std::initializer_list<std::vector<std::int32_t>> lengths) {
  std::vector<MultiBuffer> out;
  std::uint8_t seed = 0;
  for (const auto& l : lengths) out.push_back(MakeMulti(l, seed += 10));
  return out;
}

// The first read brings 300 bytes but the caller has room for 120, so the rest must survive until
// later calls. The 350 bytes together must come out complete and in order.
TEST(BufferedReaderTest, ReadKeepsWhatDidNotFit) {
  boost::asio::io_context io;
  auto reads = Reads({{100, 200}, {50}});
  const std::string want = String(reads[0]) + String(reads[1]);
  BufferedReader reader(std::make_shared<ClosableScriptedReader>(std::move(reads)));
  std::string got;
  std::vector<std::uint8_t> out(120);
  // The bound keeps a reader that never reports its end from looping forever.
  for (int i = 0; i < 10; ++i) {
    auto n = RunCoro(io, reader.Read(out));
    ASSERT_TRUE(n);
    if (!*n) {
      EXPECT_TRUE(errors::Is(n->error(), errors::Errc::eof));
      break;
    }
    got.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(**n));
  }
  EXPECT_EQ(got, want);
}

// The target could hold all 300 bytes, but with SplitFirstBytes a read stops at the first buffer's
// 100. This keeps datagram borders, and the remaining 200 come whole from the next call.
TEST(BufferedReaderTest, DatagramSpliterTakesOneBufferPerRead) {
  boost::asio::io_context io;
  auto reads = Reads({{100, 200}});
  // Copied out before the reads are moved into the reader.
  const std::string second = reads[0][1].String();
  BufferedReader reader(std::make_shared<ClosableScriptedReader>(std::move(reads)), &SplitFirstBytes);
  std::vector<std::uint8_t> out(2048);
  auto first = RunCoro(io, reader.Read(out));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, 100u);
  EXPECT_EQ(reader.BufferedBytes(), 200);
  auto next = RunCoro(io, reader.ReadMultiBuffer());
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(String(**next), second);
}

TEST(BufferedReaderTest, ReadAtMostAndReadByte) {
  boost::asio::io_context io;
  auto reads = Reads({{1500}});
  const std::string all = String(reads[0]);
  BufferedReader reader(std::make_shared<ClosableScriptedReader>(std::move(reads)));
  auto byte = RunCoro(io, reader.ReadByte());
  ASSERT_TRUE(byte && *byte);
  EXPECT_EQ(static_cast<char>(**byte), all[0]);
  auto part = RunCoro(io, reader.ReadAtMost(100));
  ASSERT_TRUE(part && *part);
  EXPECT_EQ(String(**part), all.substr(1, 100));
  // One byte and then 100 were taken from 1500, which leaves 1399.
  EXPECT_EQ(reader.BufferedBytes(), 1399);
}

TEST(BufferedReaderTest, WriteToCountsTheLeftOverAndTheRest) {
  boost::asio::io_context io;
  auto reads = Reads({{1000}, {300, 200}});
  const std::string want = String(reads[0]) + String(reads[1]);
  BufferedReader reader(std::make_shared<ClosableScriptedReader>(std::move(reads)));
  std::vector<std::uint8_t> out(10);
  // Leaves 990 bytes of the first read buffered, which WriteTo must send before it asks the inner
  // reader for more.
  ASSERT_TRUE(RunCoro(io, reader.Read(out)));
  auto sink = std::make_shared<RecordingWriter>();
  auto n = RunCoro(io, reader.WriteTo(sink));
  ASSERT_TRUE(n && *n);
  // 1500 bytes in total less the 10 already read; a count of only the newly fetched reads would
  // give 500.
  EXPECT_EQ(**n, 1490);
  EXPECT_EQ(std::string(sink->data.begin(), sink->data.end()), want.substr(10));
}

TEST(BufferedReaderTest, InterruptAndCloseReachTheInnerReader) {
  auto inner = std::make_shared<ClosableScriptedReader>(std::vector<MultiBuffer>{});
  BufferedReader reader(inner);
  reader.Interrupt();
  ASSERT_TRUE(reader.Close());
  EXPECT_TRUE(inner->interrupted);
  EXPECT_TRUE(inner->closed);
}

// A MultiBuffer writer that records the lengths it is given and yields on each write.
class SlowMultiWriter final : public Writer {
 public:
  Task<Result<void>> WriteMultiBuffer(MultiBuffer mb) override {
    // Posting suspends this coroutine and puts it behind other ready work, so a second writer gets
    // a chance to run in the middle of a write.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    for (const auto& b : mb) content += b.String();
    writes.push_back(Lengths(mb));
    co_return Result<void>{};
  }
  std::string content;
  std::vector<std::vector<std::int32_t>> writes;
};

// Twenty writes leave 2000 bytes held. The next one fills the last 48, the full 2048 go out, and
// 52 bytes begin a new buffer; at the end 952 wait for Flush.
TEST(BufferedWriterTest, HoldsSmallWritesUntilFullOrFlushed) {
  boost::asio::io_context io;
  auto inner = std::make_shared<SlowMultiWriter>();
  BufferedWriter writer(inner);
  auto bytes = Pattern(3000);
  for (std::size_t off = 0; off < bytes.size(); off += 100) {
    auto n = RunCoro(io, writer.Write(std::span(bytes).subspan(off, 100)));
    ASSERT_TRUE(n && *n);
  }
  EXPECT_EQ(inner->writes, (std::vector<std::vector<std::int32_t>>{{2048}}));
  ASSERT_TRUE(RunCoro(io, writer.Flush()));
  EXPECT_EQ(inner->writes.back(), std::vector<std::int32_t>{952});
  EXPECT_EQ(inner->content, std::string(bytes.begin(), bytes.end()));
}

TEST(BufferedWriterTest, BufferedMultiBuffersAreRepacked) {
  boost::asio::io_context io;
  auto inner = std::make_shared<SlowMultiWriter>();
  BufferedWriter writer(inner);
  MultiBuffer mb = MakeMulti({1000, 1000, 1000});
  const std::string want = String(mb);
  ASSERT_TRUE(RunCoro(io, writer.WriteMultiBuffer(std::move(mb))));
  // Three buffers of 1000 were packed into one full buffer, and the remaining 952 bytes are still
  // held.
  EXPECT_EQ(inner->writes, (std::vector<std::vector<std::int32_t>>{{2048}}));
  ASSERT_TRUE(RunCoro(io, writer.SetBuffered(false)));  // flushes
  ASSERT_TRUE(RunCoro(io, writer.WriteMultiBuffer(MakeMulti({10, 20}))));
  // Once buffering is off, the last write passes through with its own division into 10 and 20.
  EXPECT_EQ(inner->writes, (std::vector<std::vector<std::int32_t>>{{2048}, {952}, {10, 20}}));
  EXPECT_EQ(inner->content.substr(0, 3000), want);
}

TEST(BufferedWriterTest, UnbufferedBytesGoStraightToAByteWriter) {
  boost::asio::io_context io;
  auto sink = std::make_shared<GatherRecordingWriter>();
  auto inner = NewWriter(sink);
  BufferedWriter writer(inner);
  ASSERT_TRUE(RunCoro(io, writer.Write(Pattern(10))));
  // Nothing has reached the sink yet, as the 10 bytes are still held.
  EXPECT_TRUE(sink->sizes.empty());
  ASSERT_TRUE(RunCoro(io, writer.SetBuffered(false)));
  ASSERT_TRUE(RunCoro(io, writer.Write(Pattern(5000))));
  // The held bytes go out when buffering is switched off, ahead of the later ones. The 5000 bytes
  // arrive as one write although they exceed a Buffer, so they were not cut into pieces.
  EXPECT_EQ(sink->sizes, (std::vector<std::size_t>{10, 5000}));
}

TEST(BufferedWriterTest, ConcurrentWritesStayWhole) {
  boost::asio::io_context io;
  auto inner = std::make_shared<SlowMultiWriter>();
  auto writer = std::make_shared<BufferedWriter>(inner);
  // The writer and the letter are parameters and not captures, because a coroutine keeps its
  // parameters in its own frame, while captures would belong to the lambda object.
  auto job = [](std::shared_ptr<BufferedWriter> w, char c) -> boost::asio::awaitable<void> {
    // Longer than a Buffer, so each write flushes (and waits) in its middle.
    std::vector<std::uint8_t> bytes(3000, static_cast<std::uint8_t>(c));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(co_await w->Write(bytes));
  };
  // Both jobs are queued before the context runs, so their writes overlap.
  boost::asio::co_spawn(io, job(writer, 'a'), boost::asio::detached);
  boost::asio::co_spawn(io, job(writer, 'b'), boost::asio::detached);
  // A time limit, so that writers waiting on each other fail the size check instead of hanging.
  io.run_for(std::chrono::seconds(2));
  // The last bytes do not fill a Buffer and would otherwise be missing from the 12000.
  ASSERT_TRUE(RunCoro(io, writer->Flush()));
  ASSERT_EQ(inner->content.size(), 12000u);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string write = inner->content.substr(i * 3000, 3000);
    // The order of the two jobs is left open; what counts is that each stretch of 3000 bytes holds
    // a single letter.
    EXPECT_EQ(write, std::string(3000, write[0])) << "write " << i << " was split";
  }
}

}  // namespace
}  // namespace zerran::common::buf
