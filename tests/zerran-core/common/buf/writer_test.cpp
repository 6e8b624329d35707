/*
 * Checks which Writer NewWriter picks for a sink and how each one hands over a MultiBuffer. A sink
 * that can gather gets several Buffers in one WriteV, repeated until all is sent, while a packet
 * sink or a plain one gets one Write per Buffer. The tests tell the two apart by the counters of
 * the recording sinks: `gathers` for WriteV, `sizes` for Write.
 */
#include "zerran-core/common/buf/writer.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fakes.h"
#include "support/coro.h"
#include "zerran-core/common/buf/container.h"

namespace zerran::common::buf {
namespace {

using testing::ChunkReader;
using testing::GatherRecordingWriter;
using testing::MakeMulti;
using testing::Pattern;
using testing::RecordingWriter;
using zerran::testing::RunCoro;

// Offers both WriteV and the packet mark, so it shows that the mark wins when NewWriter chooses.
class PacketSinkFake final : public GatherRecordingWriter, public PacketSink {};

TEST(NewWriterTest, PicksTheWriterForTheSink) {
  auto container = std::make_shared<MultiBufferContainer>();
  // The container is a Writer already, so it must come back as it is and not wrapped.
  EXPECT_EQ(NewWriter(container).get(), static_cast<Writer*>(container.get()));
  EXPECT_NE(dynamic_cast<SequentialWriter*>(NewWriter(std::make_shared<RecordingWriter>()).get()), nullptr);
  EXPECT_NE(dynamic_cast<SequentialWriter*>(NewWriter(std::make_shared<PacketSinkFake>()).get()), nullptr);
  EXPECT_NE(dynamic_cast<BufferToBytesWriter*>(NewWriter(std::make_shared<GatherRecordingWriter>()).get()), nullptr);
}

TEST(BufferToBytesWriterTest, GatheredWritesRepeatUntilEverythingIsSent) {
  boost::asio::io_context io;
  auto sink = std::make_shared<GatherRecordingWriter>();
  sink->max_per_call = 1500;
  auto writer = NewWriter(sink);
  // 3748 bytes at 1500 a call take three gathers: 1000 + 500, then 1500 of the remaining 1548,
  // then 48 + 700. The empty Buffer must not stop the loop.
  MultiBuffer mb = MakeMulti({1000, 2048, 0, 700});
  const std::string want = String(mb);
  auto result = RunCoro(io, writer->WriteMultiBuffer(std::move(mb)));
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(std::string(sink->data.begin(), sink->data.end()), want);
  EXPECT_EQ(sink->gathers, 3);
}

TEST(BufferToBytesWriterTest, OneBufferIsAPlainWrite) {
  boost::asio::io_context io;
  auto sink = std::make_shared<GatherRecordingWriter>();
  auto writer = NewWriter(sink);
  auto result = RunCoro(io, writer->WriteMultiBuffer(MakeMulti({300})));
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(sink->gathers, 0);
  EXPECT_EQ(sink->sizes, std::vector<std::size_t>{300});
}

TEST(SequentialWriterTest, EachBufferIsOneDatagram) {
  boost::asio::io_context io;
  auto sink = std::make_shared<PacketSinkFake>();
  auto writer = NewWriter(sink);
  auto result = RunCoro(io, writer->WriteMultiBuffer(MakeMulti({100, 2048, 5})));
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(sink->sizes, (std::vector<std::size_t>{100, 2048, 5}));
  // A gather would have joined the three Buffers into one datagram.
  EXPECT_EQ(sink->gathers, 0);
}

TEST(SequentialWriterTest, TheFirstFailureIsReturned) {
  boost::asio::io_context io;
  auto sink = std::make_shared<RecordingWriter>();
  // The 100 bytes go through, and the sink refuses each write after that.
  sink->fail_after = 1;
  auto writer = NewWriter(sink);
  auto result = RunCoro(io, writer->WriteMultiBuffer(MakeMulti({100, 200, 300})));
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().Text(), "test: sink broke");
  EXPECT_EQ(sink->sizes, std::vector<std::size_t>{100});
}

TEST(DiscardTest, DiscardBytesDrainsAStream) {
  boost::asio::io_context io;
  ChunkReader reader({Pattern(5000), Pattern(10)});
  auto n = RunCoro(io, DiscardBytes()->ReadFrom(reader));
  ASSERT_TRUE(n && *n);
  // 5000 + 10: the count covers the whole stream, across chunks.
  EXPECT_EQ(**n, 5010);
  auto written = RunCoro(io, Discard()->WriteMultiBuffer(MakeMulti({10})));
  EXPECT_TRUE(written && *written);
}

}  // namespace
}  // namespace zerran::common::buf
