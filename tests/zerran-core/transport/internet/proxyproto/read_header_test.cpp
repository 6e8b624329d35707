// The wrapper's side of the PROXY protocol: reading the header off a connection that delivers it
// in pieces, late, or not at all.
#include <deque>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/transport/internet/proxyproto/listener.h"

namespace zerran::transport::internet::proxyproto {
namespace {

namespace asio = boost::asio;
namespace net = common::net;
using namespace std::chrono_literals;

// Hands out the scripted chunks one read at a time; then ends, or, when it hangs, waits for the
// read deadline.
class ScriptedConnection final : public Connection {
 public:
  ScriptedConnection(asio::any_io_executor exec, std::deque<std::string> chunks, bool hang)
      : exec_(std::move(exec)), chunks_(std::move(chunks)), hang_(hang) {}

  // One call takes from one chunk at most, and a buffer smaller than the chunk takes its front and
  // leaves the rest for the next call. The counter goes up before the outcome is known, so calls
  // that end in EOF or a timeout count too.
  common::buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    ++reads;
    if (chunks_.empty()) {
      // A hanging script needs a deadline to wait for; with none set it ends with EOF like the
      // others instead of blocking the test forever.
      if (!hang_ || !deadline_) co_return unexpected(common::errors::Sentinel(common::errors::Errc::eof));
      // The deadline is read here once. Changing it while the timer waits would not move the
      // wake-up.
      asio::steady_timer timer(exec_, *deadline_);
      co_await timer.async_wait(asio::use_awaitable);
      co_return unexpected(common::errors::Sentinel(common::errors::Errc::read_timeout));
    }
    auto& front = chunks_.front();
    const std::size_t n = std::min(out.size(), front.size());
    std::copy_n(front.begin(), n, out.begin());
    front.erase(0, n);
    if (front.empty()) chunks_.pop_front();
    co_return n;
  }
  common::buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override { co_return bytes.size(); }
  Result<void> Close() override { return {}; }
  net::Destination LocalAddr() const override { return net::TCPDestination(net::LocalHostIP, 2081); }
  net::Destination RemoteAddr() const override { return net::TCPDestination(net::LocalHostIP, 40000); }
  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> at) override {
    // Only stored: it takes effect when a later read finds the script empty, and nullopt clears
    // it.
    deadline_ = at;
    return {};
  }
  asio::any_io_executor GetExecutor() const override { return exec_; }

  int reads = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;

 private:
  asio::any_io_executor exec_;
  std::deque<std::string> chunks_;
  bool hang_;
};

// The pointer is taken by value, so the coroutine frame keeps the connection alive across its
// suspensions. A clean end gives the bytes alone; another error is appended after a bar, so a
// failure before any payload yields text that starts with "|".
asio::awaitable<std::string> ReadAll(ConnectionPtr conn) {
  std::string all;
  std::array<std::uint8_t, 3> buf{};  // small, so that left-over bytes are served in parts
  while (true) {
    auto n = co_await conn->Read(buf);
    if (!n) {
      // The code of the outermost error decides. An EOF that cut a header short must stay visible
      // as a failure, and ClientThatLeavesEarly expects the bar for it.
      const bool end = n.error().Code() == common::errors::make_error_code(common::errors::Errc::eof);
      co_return end ? all : all + "|" + n.error().Text();
    }
    all.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

class ReadHeaderTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedConnection> Script(std::deque<std::string> chunks, bool hang = false) {
    return std::make_shared<ScriptedConnection>(io_.get_executor(), std::move(chunks), hang);
  }
  // A header failure is not reported here: the tests still get a connection, and its first read
  // carries the error. A null result therefore means that the coroutine itself gave no connection.
  ConnectionPtr Wrap(ConnectionPtr conn, std::chrono::steady_clock::duration timeout = 1s) {
    return testing::RunCoro(io_, ReadHeader(std::move(conn), timeout)).value_or(nullptr);
  }
  asio::io_context io_;
};

TEST_F(ReadHeaderTest, HeaderInPiecesThenPayload) {
  // The third chunk holds the end of the header and the start of the payload. Its "first" must be
  // kept by the wrapper and come out before "second", and at three bytes a read it takes at least
  // two reads.
  auto inner = Script({"PROXY TCP4 10.0.0.1 ", "10.0.0.2 1234 ", "443\r\nfirst", "second"});
  auto conn = Wrap(inner);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->RemoteAddr(), net::TCPDestination(net::ParseAddress("10.0.0.1"), 1234));
  EXPECT_EQ(conn->LocalAddr(), net::TCPDestination(net::ParseAddress("10.0.0.2"), 443));
  EXPECT_FALSE(inner->deadline_.has_value()) << "the header deadline must not outlive the header";
  EXPECT_EQ(testing::RunCoro(io_, ReadAll(conn)), "firstsecond");
}

TEST_F(ReadHeaderTest, LocalCommandKeepsTheRealAddresses) {
  // The length is explicit because the literal contains NUL bytes; built from the pointer alone,
  // the string would stop after four characters.
  std::string local("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16);
  auto conn = Wrap(Script({local + "hi"}));
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->RemoteAddr(), net::TCPDestination(net::LocalHostIP, 40000));
  EXPECT_EQ(conn->LocalAddr(), net::TCPDestination(net::LocalHostIP, 2081));
  EXPECT_EQ(testing::RunCoro(io_, ReadAll(conn)), "hi");
}

TEST_F(ReadHeaderTest, GarbageIsRejectedWithoutWaitingForMore) {
  auto inner = Script({"\x16\x03\x01 hello", "never read"});
  auto conn = Wrap(inner);
  ASSERT_NE(conn, nullptr);
  // Checked before ReadAll, so it counts the header reader's calls only: the first chunk is enough
  // to refuse.
  EXPECT_EQ(inner->reads, 1);
  const auto text = testing::RunCoro(io_, ReadAll(conn)).value_or("");
  EXPECT_EQ(text, "|transport/internet/proxyproto: invalid PROXY protocol header > "
                  "transport/internet/proxyproto: no PROXY protocol header");
  // The connection's own addresses stand when there is no header.
  EXPECT_EQ(conn->RemoteAddr(), net::TCPDestination(net::LocalHostIP, 40000));
}

TEST_F(ReadHeaderTest, SilentClientTimesOut) {
  // The script ends with EOF if no deadline was set, so the timeout text below also shows that the
  // wrapper passed its 50 ms on to the connection.
  auto conn = Wrap(Script({"PROXY TCP4"}, true), 50ms);
  ASSERT_NE(conn, nullptr);
  const auto text = testing::RunCoro(io_, ReadAll(conn)).value_or("");
  EXPECT_EQ(text, "|transport/internet/proxyproto: failed to read PROXY protocol header > IO timeout");
}

TEST_F(ReadHeaderTest, ClientThatLeavesEarly) {
  auto conn = Wrap(Script({"PROXY TCP4 1.2.3.4"}));
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(testing::RunCoro(io_, ReadAll(conn)).value_or(""),
            "|transport/internet/proxyproto: failed to read PROXY protocol header > EOF");
}

}  // namespace
}  // namespace zerran::transport::internet::proxyproto
