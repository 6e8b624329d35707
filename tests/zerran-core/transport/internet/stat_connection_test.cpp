/*
 * Checks that a counting wrapper adds up the bytes moved through a connection and still offers the
 * abilities of the connection inside it. Connected local socket pairs serve as streams, and a
 * loopback UDP socket serves as the datagram case. Optional abilities such as gathered writes,
 * readiness and packets are found by dynamic_cast on the wrapper, so each is checked for null
 * before use. Counters are read after RunCoro has returned.
 */
#include "zerran-core/transport/internet/stat_connection.h"

#include <boost/asio/local/connect_pair.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/features/stats/stats.h"
#include "zerran-core/transport/internet/packet_connection.h"
#include "zerran-core/transport/internet/socket_connection.h"

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;

class TestCounter final : public features::stats::Counter {
 public:
  std::int64_t Value() const override { return v_.load(); }
  // Set returns the value it replaced, while Add returns the new total.
  std::int64_t Set(std::int64_t value) override { return v_.exchange(value); }
  std::int64_t Add(std::int64_t delta) override { return v_ += delta; }

 private:
  std::atomic<std::int64_t> v_{0};
};

// This is only a view, so the text must outlive the write that uses it. String literals do, even
// while a coroutine is suspended.
std::span<const std::uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(StatCouterConnection, CountsWhatEachSideMoves) {
  asio::io_context io;
  asio::local::stream_protocol::socket a(io), b(io);
  asio::local::connect_pair(a, b);
  auto peer = NewSocketConnection(std::move(b));
  auto reads = std::make_shared<TestCounter>();
  auto writes = std::make_shared<TestCounter>();
  // Only a write counter: reads stay uncounted.
  auto write_only = NewStatCouterConnection(NewSocketConnection(std::move(a)), nullptr, writes);

  // The captures live in the lambda object and not in the coroutine's frame, so the lambda is kept
  // in a named variable until the coroutine is done.
  auto run = [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await write_only->Write(Bytes("hello")), 5u);
    std::array<std::uint8_t, 16> buf{};
    EXPECT_EQ(co_await peer->Read(buf), 5u);
    EXPECT_TRUE(co_await peer->Write(Bytes("abc")));
    EXPECT_EQ(co_await write_only->Read(buf), 3u);
    // Scattered reads and gathered writes go through the wrapper too, and count.
    auto* gather = dynamic_cast<common::buf::GatherWriter*>(write_only.get());
    EXPECT_NE(gather, nullptr);
    // ASSERT macros use a plain return, which a coroutine does not allow, so the test leaves by
    // hand.
    if (gather == nullptr) co_return;
    std::array<std::span<const std::uint8_t>, 2> parts{Bytes("12"), Bytes("345")};
    EXPECT_EQ(co_await gather->WriteV(parts), 5u);
  };
  testing::RunCoro(io, run());
  // "hello" through Write and "12" plus "345" through WriteV make 5 + 5 = 10.
  EXPECT_EQ(writes->Value(), 10);

  // The 5 bytes from WriteV still wait on the peer's side, so the peer is wrapped to count their
  // scattered read. It shares the write counter, which must stay at 10 because a read does not
  // touch it.
  auto both = NewStatCouterConnection(peer, reads, writes);
  auto more = [&]() -> asio::awaitable<void> {
    std::array<std::uint8_t, 16> buf{};
    auto* scatter = dynamic_cast<common::buf::ScatterReader*>(both.get());
    EXPECT_NE(scatter, nullptr);
    if (scatter == nullptr) co_return;
    std::array<std::span<std::uint8_t>, 1> parts{std::span<std::uint8_t>(buf)};
    EXPECT_EQ(co_await scatter->ReadV(parts), 5u);
  };
  testing::RunCoro(io, more());
  EXPECT_EQ(reads->Value(), 5);
  EXPECT_EQ(writes->Value(), 10);
}

// A read that waits for readiness first takes nothing while the socket is quiet, reads what came
// without waiting, counts it, and sees the end as the end (again on every later read).
TEST(StatCouterConnection, WaitsForReadinessAndCountsWhatItReads) {
  asio::io_context io;
  asio::local::stream_protocol::socket a(io), b(io);
  asio::local::connect_pair(a, b);
  auto peer = NewSocketConnection(std::move(b));
  auto reads = std::make_shared<TestCounter>();
  auto counted = NewStatCouterConnection(NewSocketConnection(std::move(a)), reads, nullptr);
  // Borrowed from `counted`, which must stay alive as long as this pointer is used.
  auto* ready = dynamic_cast<common::buf::ReadinessSource*>(counted.get());
  ASSERT_NE(ready, nullptr);

  std::array<std::uint8_t, 16> buf{};
  std::array<std::span<std::uint8_t>, 1> parts{std::span<std::uint8_t>(buf)};
  EXPECT_EQ(ready->TryReadV(parts), 0u);  // nothing there yet, and no wait
  auto run = [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await peer->Write(Bytes("hello")));
    EXPECT_TRUE(co_await ready->WaitReadable());
    EXPECT_EQ(ready->TryReadV(parts), 5u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buf.data()), 5), "hello");
    // An open stream with nothing left gives 0, while the end of the stream gives an error, so the
    // two can be told apart.
    EXPECT_EQ(ready->TryReadV(parts), 0u);
    EXPECT_TRUE(peer->Close());
    // Closing the peer makes the socket readable too: the wait succeeds, and the next try reports
    // the end.
    EXPECT_TRUE(co_await ready->WaitReadable());
    for (int i = 0; i < 2; ++i) {
      auto end = ready->TryReadV(parts);
      EXPECT_TRUE(!end && common::errors::Is(end.error(), common::errors::Errc::eof));
    }
    EXPECT_TRUE(co_await ready->WaitReadable());  // the end stays readable
  };
  testing::RunCoro(io, run());
  // Only "hello" counts; the empty tries and the two reads at the end add nothing.
  EXPECT_EQ(reads->Value(), 5);
}

TEST(StatCouterConnection, KeepsDatagramBoundaries) {
  asio::io_context io;
  asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto remote = s.local_endpoint();
  // The socket's own address serves as the remote one, which is enough as nothing is sent. Null
  // counters for both directions are accepted.
  auto counted = NewStatCouterConnection(NewPacketConnection(std::move(s), remote), nullptr, nullptr);
  EXPECT_NE(dynamic_cast<common::buf::PacketSource*>(counted.get()), nullptr);
  EXPECT_NE(dynamic_cast<common::buf::PacketSink*>(counted.get()), nullptr);
  // Gathered writes would merge datagrams, so the wrapper must not offer them.
  EXPECT_EQ(dynamic_cast<common::buf::GatherWriter*>(counted.get()), nullptr);
}

}  // namespace
}  // namespace zerran::transport::internet
