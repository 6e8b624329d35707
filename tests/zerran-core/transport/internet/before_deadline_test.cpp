#include "zerran-core/transport/internet/before_deadline.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <tuple>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
using ReadResult = std::tuple<boost::system::error_code, std::size_t>;
using namespace std::chrono_literals;

// One connected pair of local sockets: `near` is read with a deadline, `far` feeds it.
struct Pair {
  explicit Pair(asio::io_context& io) : near(io), far(io) { asio::local::connect_pair(near, far); }
  Socket near;
  Socket far;
};

asio::awaitable<std::optional<ReadResult>> ReadBefore(Socket& s, std::array<std::uint8_t, 8>& into,
                                                      std::chrono::steady_clock::time_point deadline) {
  co_return co_await BeforeDeadline<ReadResult>(
      deadline, [&](auto token) { return s.async_read_some(asio::buffer(into), token); });
}

TEST(BeforeDeadline, GivesTheResultOrTheDeadline) {
  asio::io_context io;
  Pair pair(io);
  std::array<std::uint8_t, 8> into{};

  // Nothing comes: the deadline ends the read, and the socket stays usable.
  auto quiet = testing::RunCoro(io, ReadBefore(pair.near, into, std::chrono::steady_clock::now() + 20ms));
  ASSERT_TRUE(quiet.has_value());
  EXPECT_FALSE(quiet->has_value());

  // Data there: the read's own result, well before the deadline.
  const std::array<std::uint8_t, 3> sent{1, 2, 3};
  asio::write(pair.far, asio::buffer(sent));
  auto read = testing::RunCoro(io, ReadBefore(pair.near, into, std::chrono::steady_clock::now() + 60s));
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_FALSE(std::get<0>(**read));
  EXPECT_EQ(std::get<1>(**read), 3u);
  EXPECT_EQ(into[2], 3);

  // A failure is the operation's, not a timeout.
  pair.far.close();
  auto ended = testing::RunCoro(io, ReadBefore(pair.near, into, std::chrono::steady_clock::now() + 60s));
  ASSERT_TRUE(ended.has_value() && ended->has_value());
  EXPECT_EQ(std::get<0>(**ended), asio::error::eof);
  // The timers of the reads above are all gone: nothing is left pending.
  EXPECT_TRUE(testing::RunUntilIdle(io));
}

TEST(BeforeDeadline, CancellingTheCallerCancelsTheOperation) {
  asio::io_context io;
  Pair pair(io);
  std::array<std::uint8_t, 8> into{};
  asio::cancellation_signal cancel;
  std::optional<std::optional<ReadResult>> got;
  asio::co_spawn(io, ReadBefore(pair.near, into, std::chrono::steady_clock::now() + 60s),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, std::optional<ReadResult> r) {
                   ASSERT_FALSE(e);
                   got = r;
                 }));
  // Let the read start and suspend, then cancel the caller.
  for (int i = 0; i < 10 && io.poll() > 0; ++i) {
  }
  ASSERT_FALSE(got.has_value());
  cancel.emit(asio::cancellation_type::terminal);
  EXPECT_TRUE(testing::RunUntilIdle(io));
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(std::get<0>(**got), asio::error::operation_aborted);
}

}  // namespace
}  // namespace zerran::transport::internet
