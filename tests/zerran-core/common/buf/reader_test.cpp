#include "zerran-core/common/buf/reader.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fakes.h"
#include "support/coro.h"
#include "zerran-core/common/buf/container.h"
#include "zerran-core/common/buf/readv_reader.h"

namespace zerran::common::buf {
namespace {

using testing::ChunkReader;
using testing::Lengths;
using testing::Pattern;
using zerran::testing::RunCoro;

// A datagram source: each read is one scripted datagram (possibly empty).
class PacketFake final : public ByteReader, public PacketSource {
 public:
  PacketFake(int empty_reads, std::optional<std::vector<std::uint8_t>> then) : empty_(empty_reads), then_(std::move(then)) {}
  Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    ++calls;
    if (empty_ > 0) {
      --empty_;
      co_return std::size_t{0};
    }
    if (!then_) co_return unexpected(Error("test", "socket closed"));
    std::copy(then_->begin(), then_->end(), out.begin());
    co_return then_->size();
  }
  int calls = 0;

 private:
  int empty_;
  std::optional<std::vector<std::uint8_t>> then_;
};

// A stream socket that reads scattered: each read gives at most `available` bytes.
class ScatterFake final : public ByteReader, public ScatterReader {
 public:
  Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    ++plain_reads;
    co_return Fill(std::span<const std::span<std::uint8_t>>(&out, 1));
  }
  Task<Result<std::size_t>> ReadV(std::span<const std::span<std::uint8_t>> parts) override {
    batches.push_back(parts.size());
    co_return Fill(parts);
  }
  std::size_t available = SIZE_MAX;
  int plain_reads = 0;
  std::vector<std::size_t> batches;

 private:
  std::size_t Fill(std::span<const std::span<std::uint8_t>> parts) {
    std::size_t n = 0;
    for (auto part : parts) {
      const std::size_t take = std::min(part.size(), available - n);
      std::fill_n(part.begin(), take, static_cast<std::uint8_t>(n));
      n += take;
    }
    return n;
  }
};

// A socket that can be waited on: a read without waiting finds `ready` bytes (0: nothing yet, or
// the end once `ended`), and a wait makes `on_wait` bytes ready. A busy stream keeps `ready` full.
class ReadyFake final : public ByteReader, public ScatterReader, public ReadinessSource {
 public:
  Task<Result<std::size_t>> Read(std::span<std::uint8_t>) override { co_return unexpected(Error("test", "plain read")); }
  Task<Result<std::size_t>> ReadV(std::span<const std::span<std::uint8_t>>) override {
    co_return unexpected(Error("test", "waiting read"));
  }
  Task<Result<void>> WaitReadable() override {
    ++waits;
    ready = on_wait;
    co_return Result<void>{};
  }
  Result<std::size_t> TryReadV(std::span<const std::span<std::uint8_t>> parts) override {
    batches.push_back(parts.size());
    if (ready == 0 && ended) return unexpected(errors::Sentinel(errors::Errc::eof));
    std::size_t n = 0;
    for (auto part : parts) n += std::min(part.size(), ready - n);
    if (!busy) ready -= n;
    return n;
  }
  std::size_t ready = 0;
  std::size_t on_wait = 0;
  bool busy = false;
  bool ended = false;
  int waits = 0;
  std::vector<std::size_t> batches;
};

class ReaderAndBytes final : public Reader, public ByteReader {
 public:
  Task<Result<MultiBuffer>> ReadMultiBuffer() override { co_return MultiBuffer{}; }
  Task<Result<std::size_t>> Read(std::span<std::uint8_t>) override { co_return std::size_t{0}; }
};

TEST(NewReaderTest, PicksTheReaderForTheSource) {
  auto same = std::make_shared<ReaderAndBytes>();
  EXPECT_EQ(NewReader(same).get(), static_cast<Reader*>(same.get()));
  EXPECT_NE(dynamic_cast<PacketReader*>(NewReader(std::make_shared<PacketFake>(0, std::nullopt)).get()), nullptr);
  EXPECT_NE(dynamic_cast<SingleReader*>(NewReader(std::make_shared<ChunkReader>(std::vector<std::vector<std::uint8_t>>{})).get()),
            nullptr);
  auto ready = NewReader(std::make_shared<ReadyFake>());
  EXPECT_EQ(dynamic_cast<ReadVReader*>(ready.get()) != nullptr, UseReadV());
  auto scatter = NewReader(std::make_shared<ScatterFake>());
  if (UseReadV()) {
    EXPECT_NE(dynamic_cast<ReadVReader*>(scatter.get()), nullptr);
  } else {
    EXPECT_NE(dynamic_cast<SingleReader*>(scatter.get()), nullptr);
  }
}

TEST(NewReaderTest, ScatterSwitchValues) {
  struct Case {
    std::optional<std::string_view> value;
    bool enabled;
  };
  for (auto c : {Case{std::nullopt, true}, Case{"auto", true}, Case{"enable", true}, Case{"disable", false},
                 Case{"", false}, Case{"ENABLE", false}}) {
    EXPECT_EQ(ReadVEnabled(c.value), c.enabled) << (c.value ? *c.value : "unset");
  }
}

TEST(SingleReaderTest, OneReadPerBufferAndTheEndPassesThrough) {
  boost::asio::io_context io;
  auto source = std::make_shared<ChunkReader>(std::vector<std::vector<std::uint8_t>>{Pattern(3000)});
  SingleReader reader(source);
  auto first = RunCoro(io, reader.ReadMultiBuffer());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(Lengths(**first), std::vector<std::int32_t>{2048});
  auto second = RunCoro(io, reader.ReadMultiBuffer());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(Lengths(**second), std::vector<std::int32_t>{952});
  auto end = RunCoro(io, reader.ReadMultiBuffer());
  ASSERT_TRUE(end && !*end);
  EXPECT_TRUE(errors::Is(end->error(), errors::Errc::eof));
}

TEST(PacketReaderTest, EmptyDatagrams) {
  struct Case {
    int empty;
    std::optional<std::vector<std::uint8_t>> then;
    std::string want;  // the datagram, or the error text
  };
  const std::vector<Case> cases = {
      {3, std::vector<std::uint8_t>{'a', 'b'}, "ab"},
      {2, std::nullopt, "test: socket closed"},
      {64, std::vector<std::uint8_t>{'x'}, "common/buf: Reader returns too many empty payloads."},
  };
  for (const auto& c : cases) {
    boost::asio::io_context io;
    auto source = std::make_shared<PacketFake>(c.empty, c.then);
    PacketReader reader(source);
    auto mb = RunCoro(io, reader.ReadMultiBuffer());
    ASSERT_TRUE(mb);
    EXPECT_EQ(*mb ? String(**mb) : mb->error().Text(), c.want);
    EXPECT_LE(source->calls, PacketReader::kMaxEmptyReads);
  }
}

TEST(ReadVReaderTest, BatchGrowsOnBusyStreamsAndShrinksOnQuietOnes) {
  boost::asio::io_context io;
  auto source = std::make_shared<ScatterFake>();
  ReadVReader reader(source, source);
  auto read = [&]() -> std::int32_t {
    auto mb = RunCoro(io, reader.ReadMultiBuffer());
    EXPECT_TRUE(mb && *mb);
    return mb && *mb ? Len(**mb) : -1;
  };
  EXPECT_EQ(read(), 2048);  // a plain read that came back full
  EXPECT_EQ(source->plain_reads, 1);
  EXPECT_EQ(read(), 4 * 2048);
  EXPECT_EQ(read(), 16 * 2048);
  EXPECT_EQ(read(), 32 * 2048);
  EXPECT_EQ(read(), 32 * 2048);  // capped
  source->available = 3000;
  EXPECT_EQ(read(), 3000);  // two Buffers used of 32: the batch becomes 2
  EXPECT_EQ(read(), 3000);  // both used: it grows to 8
  source->available = 100;
  EXPECT_EQ(read(), 100);  // one Buffer used: back to plain reads
  EXPECT_EQ(read(), 100);
  EXPECT_EQ(source->batches, (std::vector<std::size_t>{4, 16, 32, 32, 32, 2, 8}));
  EXPECT_EQ(source->plain_reads, 2);
}

TEST(ReadVReaderTest, UnusedBuffersAreNotHandedOut) {
  boost::asio::io_context io;
  auto source = std::make_shared<ScatterFake>();
  ReadVReader reader(source, source);
  (void)RunCoro(io, reader.ReadMultiBuffer());
  source->available = 5000;
  auto mb = RunCoro(io, reader.ReadMultiBuffer());
  ASSERT_TRUE(mb && *mb);
  EXPECT_EQ(Lengths(**mb), (std::vector<std::int32_t>{2048, 2048, 904}));
}

TEST(ReadVReaderTest, WaitsForReadinessOnlyWhenNothingIsThere) {
  boost::asio::io_context io;
  auto source = std::make_shared<ReadyFake>();
  ReadVReader reader(source, source, source);
  auto read = [&]() -> std::int32_t {
    auto mb = RunCoro(io, reader.ReadMultiBuffer());
    EXPECT_TRUE(mb && *mb);
    return mb && *mb ? Len(**mb) : -1;
  };
  source->on_wait = 100;
  EXPECT_EQ(read(), 100);  // nothing there: one wait, then the read
  EXPECT_EQ(source->waits, 1);
  // That read emptied the socket (it had room for more), so the next one waits before reading.
  source->on_wait = 5000;
  EXPECT_EQ(read(), 2048);  // a full single Buffer grows the batch
  EXPECT_EQ(source->waits, 2);
  // A full read leaves data behind: the next read takes it without a wait.
  EXPECT_EQ(read(), 2952);
  EXPECT_EQ(source->waits, 2);
  EXPECT_EQ(source->batches, (std::vector<std::size_t>{1, 1, 1, 4}));
  // That read did not fill its batch either: the end comes back as the end after one wait.
  source->ended = true;
  source->on_wait = 0;
  auto end = RunCoro(io, reader.ReadMultiBuffer());
  ASSERT_TRUE(end && !*end);
  EXPECT_TRUE(errors::Is(end->error(), errors::Errc::eof));
  EXPECT_EQ(source->waits, 3);
}

// A connection just dialed has had nothing to answer: its first read waits before trying.
TEST(ReadVReaderTest, ADialedConnectionsFirstReadWaitsFirst) {
  boost::asio::io_context io;
  auto source = std::make_shared<ReadyFake>();
  ReadVReader reader(source, source, source, /*wait_first=*/true);
  source->on_wait = 100;
  auto mb = RunCoro(io, reader.ReadMultiBuffer());
  ASSERT_TRUE(mb && *mb);
  EXPECT_EQ(Len(**mb), 100);
  EXPECT_EQ(source->waits, 1);
  EXPECT_EQ(source->batches, (std::vector<std::size_t>{1})) << "a read was tried before the wait";
}

TEST(ReadVReaderTest, BusyStreamStillGoesThroughTheReactorNowAndThen) {
  boost::asio::io_context io;
  auto source = std::make_shared<ReadyFake>();
  source->busy = true;
  source->ready = std::size_t{1} << 30;
  source->on_wait = source->ready;
  ReadVReader reader(source, source, source);
  for (int i = 0; i < 40; ++i) {
    auto mb = RunCoro(io, reader.ReadMultiBuffer());
    ASSERT_TRUE(mb && *mb);
  }
  EXPECT_EQ(source->waits, 2);  // one wait in every 17 reads
  EXPECT_EQ(source->batches.back(), AllocStrategy::kMax);
}

}  // namespace
}  // namespace zerran::common::buf
