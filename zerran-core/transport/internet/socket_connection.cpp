#include "zerran-core/transport/internet/socket_connection.h"

#include <array>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/net/socket_addr.h"
#include "zerran-core/transport/internet/socket_error.h"

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;

Error Timeout() { return common::errors::Sentinel(common::errors::Errc::read_timeout); }

// Both socket kinds differ only in their type; the behaviour is one template.
template <typename Socket>
class SocketConnection final : public Connection,
                               public common::buf::ScatterReader,
                               public common::buf::GatherWriter {
 public:
  explicit SocketConnection(Socket socket) : socket_(std::move(socket)) {
    boost::system::error_code ec;
    auto local = socket_.local_endpoint(ec);
    if (!ec) local_ = common::net::DestinationFromAddr(local);
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) remote_ = common::net::DestinationFromAddr(remote);
  }

  common::buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    co_return co_await ReadSome(asio::buffer(out.data(), out.size()));
  }

  common::buf::Task<Result<std::size_t>> ReadV(std::span<const std::span<std::uint8_t>> parts) override {
    std::array<asio::mutable_buffer, 64> bufs;
    std::size_t n = std::min(parts.size(), bufs.size());
    for (std::size_t i = 0; i < n; ++i) bufs[i] = asio::buffer(parts[i].data(), parts[i].size());
    co_return co_await ReadSome(std::span<asio::mutable_buffer>(bufs.data(), n));
  }

  common::buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    auto [ec, n] = co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), kTuple);
    if (ec) co_return unexpected(FromCode(ec));
    co_return n;
  }

  common::buf::Task<Result<std::size_t>> WriteV(std::span<const std::span<const std::uint8_t>> parts) override {
    std::array<asio::const_buffer, 64> bufs;
    std::size_t n = std::min(parts.size(), bufs.size());
    for (std::size_t i = 0; i < n; ++i) bufs[i] = asio::buffer(parts[i].data(), parts[i].size());
    auto [ec, written] = co_await socket_.async_write_some(std::span<asio::const_buffer>(bufs.data(), n), kTuple);
    if (ec) co_return unexpected(FromCode(ec));
    co_return written;
  }

  Result<void> Close() override {
    boost::system::error_code ec;
    socket_.shutdown(Socket::shutdown_both, ec);
    socket_.close(ec);
    if (ec) return unexpected(FromCode(ec));
    return {};
  }

  common::net::Destination LocalAddr() const override { return local_; }
  common::net::Destination RemoteAddr() const override { return remote_; }

  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> at) override {
    deadline_ = at;
    return {};
  }

  asio::any_io_executor GetExecutor() const override { return const_cast<Socket&>(socket_).get_executor(); }

  int Handle() { return socket_.native_handle(); }

 private:
  template <typename Buffers>
  common::buf::Task<Result<std::size_t>> ReadSome(Buffers buffers) {
    // A read after the end of the stream or a reset would wait for a readiness edge that never
    // comes (the reactor stops trying reads at once after a short one), so the way the stream
    // ended is remembered and given again.
    if (read_end_) co_return unexpected(FromCode(read_end_));
    if (!deadline_) {
      auto [ec, n] = co_await socket_.async_read_some(buffers, kTuple);
      if (ec) co_return unexpected(ReadFailed(ec));
      co_return n;
    }
    // Only handshakes set a deadline, so the race costs nothing on the data path.
    if (*deadline_ <= std::chrono::steady_clock::now()) co_return unexpected(Timeout());
    asio::steady_timer timer(socket_.get_executor(), *deadline_);
    using namespace asio::experimental::awaitable_operators;
    auto which = co_await (socket_.async_read_some(buffers, kTuple) || timer.async_wait(kTuple));
    if (which.index() == 1) co_return unexpected(Timeout());
    auto [ec, n] = std::get<0>(which);
    if (ec) co_return unexpected(ReadFailed(ec));
    co_return n;
  }

  // A cancelled read leaves the stream as it was; any other failure ends it.
  Error ReadFailed(const boost::system::error_code& ec) {
    if (ec != asio::error::operation_aborted) read_end_ = ec;
    return FromCode(ec);
  }

  Socket socket_;
  common::net::Destination local_;
  common::net::Destination remote_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  boost::system::error_code read_end_;
};

}  // namespace

ConnectionPtr NewSocketConnection(asio::ip::tcp::socket socket) {
  // Proxied exchanges are small writes answered at once (a header, then a body); waiting for the
  // peer's acknowledgement before sending the second costs a delayed-ack period per request.
  boost::system::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  return std::make_shared<SocketConnection<asio::ip::tcp::socket>>(std::move(socket));
}

ConnectionPtr NewSocketConnection(asio::local::stream_protocol::socket socket) {
  return std::make_shared<SocketConnection<asio::local::stream_protocol::socket>>(std::move(socket));
}

int NativeHandle(const Connection& conn) {
  if (auto* c = dynamic_cast<const SocketConnection<asio::ip::tcp::socket>*>(&conn)) {
    return const_cast<SocketConnection<asio::ip::tcp::socket>*>(c)->Handle();
  }
  if (auto* c = dynamic_cast<const SocketConnection<asio::local::stream_protocol::socket>*>(&conn)) {
    return const_cast<SocketConnection<asio::local::stream_protocol::socket>*>(c)->Handle();
  }
  return -1;
}

}  // namespace zerran::transport::internet
