/*
 * Checks the loop that moves MultiBuffers from a reader to a writer until the stream ends,
 * together with the hooks it runs for each read. A scripted reader supplies content and then a
 * chosen error, and that error decides whether the copy counts as finished or failed. Failures
 * keep their text but are marked as coming from the reading or the writing side. Two further tests
 * cover the single timed copy and the byte loop over partial writes.
 */
#include "zerran-core/common/buf/copy.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fakes.h"
#include "support/coro.h"
#include "zerran-core/common/buf/container.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/common/signal/timer.h"

namespace zerran::common::buf {
namespace {

using testing::MakeMulti;
using testing::Pattern;
using testing::RecordingWriter;
using zerran::testing::RunCoro;

// Gives the scripted MultiBuffers, then the end error.
class ScriptedReader final : public Reader {
 public:
  ScriptedReader(std::vector<MultiBuffer> reads, Error end) : reads_(std::move(reads)), end_(std::move(end)) {}
  Task<Result<MultiBuffer>> ReadMultiBuffer() override {
    // The end error is given on each read past the script, not just once.
    if (next_ == reads_.size()) co_return unexpected(end_);
    co_return std::move(reads_[next_++]);
  }

 private:
  std::vector<MultiBuffer> reads_;
  std::size_t next_ = 0;
  Error end_;
};

class CountingUpdater final : public signal::ActivityUpdater {
 public:
  void Update() override { ++updates; }
  int updates = 0;
};

// The non-empty reads hold 300 and 2048 bytes, which gives the 2348 the size counter must show.
std::vector<MultiBuffer> Reads() {
  std::vector<MultiBuffer> reads;
  reads.push_back(MakeMulti({100, 200}));
  reads.push_back(MultiBuffer{});  // a read without content: neither counted nor written
  reads.push_back(MakeMulti({2048}, 7));
  return reads;
}

TEST(CopyTest, CopiesUntilEndOfStreamAndRunsTheHooksPerRead) {
  boost::asio::io_context io;
  auto reads = Reads();
  // Taken before the reads are moved away; the middle one is left out because it is empty.
  const std::string want = String(reads[0]) + String(reads[2]);
  auto reader = std::make_shared<ScriptedReader>(std::move(reads), errors::Sentinel(errors::Errc::eof));
  auto writer = std::make_shared<MultiBufferContainer>();
  auto updater = std::make_shared<CountingUpdater>();
  auto counter = std::make_shared<SizeCounter>();
  auto result = RunCoro(io, Copy(reader, writer, UpdateActivity(updater), CountSize(counter)));
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result) << result->error().Text();
  EXPECT_EQ(String(writer->Content()), want);
  // Two and not three: the empty read must not count as activity.
  EXPECT_EQ(updater->updates, 2);
  EXPECT_EQ(counter->Size.load(), 2348);
}

TEST(CopyTest, FailuresAreMarkedWithTheirSide) {
  boost::asio::io_context io;
  // A read failure whose cause is the end of the stream is still a clean end.
  auto wrapped_eof = Error("proxy/x", "body ended").Base(errors::Sentinel(errors::Errc::eof));
  // The end of the stream is recognised through the wrapped cause, so the outer error's own text
  // does not turn it into a failure.
  auto ended = RunCoro(io, Copy(std::make_shared<ScriptedReader>(Reads(), wrapped_eof), std::make_shared<MultiBufferContainer>()));
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);

  auto read_failed = RunCoro(io, Copy(std::make_shared<ScriptedReader>(Reads(), Error("test", "reset")),
                                      std::make_shared<MultiBufferContainer>()));
  ASSERT_TRUE(read_failed && !*read_failed);
  EXPECT_TRUE(IsReadError(read_failed->error()));
  EXPECT_FALSE(IsWriteError(read_failed->error()));
  // The mark for the reading side adds nothing to the text.
  EXPECT_EQ(read_failed->error().Text(), "test: reset");

  auto sink = std::make_shared<RecordingWriter>();
  // Makes the sink fail from the start, while the reader is still delivering content.
  sink->fail_after = 0;
  auto write_failed = RunCoro(io, Copy(std::make_shared<ScriptedReader>(Reads(), errors::Sentinel(errors::Errc::eof)),
                                       NewWriter(sink)));
  ASSERT_TRUE(write_failed && !*write_failed);
  EXPECT_TRUE(IsWriteError(write_failed->error()));
  EXPECT_EQ(write_failed->error().Text(), "test: sink broke");
  // Cause looks through the mark to the error the sink returned.
  EXPECT_EQ(errors::Cause(write_failed->error()).Text(), "test: sink broke");
}

TEST(CopyTest, CopyOnceTimeoutNeedsATimeoutReader) {
  boost::asio::io_context io;
  ScriptedReader reader({}, errors::Sentinel(errors::Errc::eof));
  MultiBufferContainer writer;
  // ScriptedReader offers only the plain read. The error below is not the reader's eof, so the
  // refusal does not come from a read attempt.
  auto result = RunCoro(io, CopyOnceTimeout(reader, writer, std::chrono::milliseconds(10)));
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().Text(), "not a TimeoutReader");
}

TEST(CopyTest, WriteAllBytesLoopsOverPartialWrites) {
  boost::asio::io_context io;
  RecordingWriter sink;
  sink.max_per_call = 333;
  auto bytes = Pattern(1000);
  auto result = RunCoro(io, WriteAllBytes(sink, bytes));
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(sink.data, bytes);
  // At most 333 bytes are taken per call, so 1000 bytes need 333 + 333 + 333 + 1.
  EXPECT_EQ(sink.calls, 4);
}

}  // namespace
}  // namespace zerran::common::buf
