#include "zerran-core/transport/internet/socket_connection.h"

#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/net/socket_addr.h"
#include "zerran-core/transport/internet/before_deadline.h"
#include "zerran-core/transport/internet/socket_error.h"

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;

Error Timeout() { return common::errors::Sentinel(common::errors::Errc::read_timeout); }

// Both socket kinds differ only in their type; the behaviour is one template.
template <typename Socket>
class SocketConnection final : public Connection,
                               public common::buf::ScatterReader,
                               public common::buf::ReadinessSource,
                               public common::buf::GatherWriter {
 public:
  // `remote`, when the caller already knows it (accept and connect do), saves asking the system.
  SocketConnection(Socket socket, std::optional<typename Socket::endpoint_type> remote) : socket_(std::move(socket)) {
    if (remote) remote_ = common::net::DestinationFromAddr(*remote);
    // One call sets both the reactor's and our own non-blocking mode; set apart, each would cost
    // the system call again.
    if (!socket_.non_blocking()) {
      boost::system::error_code ignored;
      socket_.non_blocking(true, ignored);
    }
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

  common::buf::Task<Result<void>> WaitReadable() override {
    // After the end a read answers at once; and the end stays readable, so a wait would too.
    if (read_end_) co_return Result<void>{};
    if (deadline_) co_return co_await WaitReadableBefore(*deadline_);
    auto [ec] = co_await socket_.async_wait(Socket::wait_read, kTuple);
    if (ec) co_return unexpected(ReadFailed(ec));
    co_return Result<void>{};
  }

  Result<std::size_t> TryReadV(std::span<const std::span<std::uint8_t>> parts) override {
    if (read_end_) return unexpected(FromCode(read_end_));
    boost::system::error_code ec;
    if (auto nb = NonBlocking(); !nb) return unexpected(std::move(nb.error()));
    std::array<asio::mutable_buffer, 64> bufs;
    std::size_t n = std::min(parts.size(), bufs.size());
    for (std::size_t i = 0; i < n; ++i) bufs[i] = asio::buffer(parts[i].data(), parts[i].size());
    const std::size_t got = socket_.read_some(std::span<asio::mutable_buffer>(bufs.data(), n), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return 0;
    if (ec) return unexpected(ReadFailed(ec));
    return got;
  }

  common::buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    co_return co_await WriteSome(asio::buffer(bytes.data(), bytes.size()));
  }

  common::buf::Task<Result<std::size_t>> WriteV(std::span<const std::span<const std::uint8_t>> parts) override {
    std::array<asio::const_buffer, 64> bufs;
    std::size_t n = std::min(parts.size(), bufs.size());
    for (std::size_t i = 0; i < n; ++i) bufs[i] = asio::buffer(parts[i].data(), parts[i].size());
    co_return co_await WriteSome(std::span<asio::const_buffer>(bufs.data(), n));
  }

  // Closing is enough: the descriptor has no other owner, so the peer sees the end at once, and
  // the reactor ends the operations still waiting on it.
  Result<void> Close() override {
    boost::system::error_code ec;
    socket_.close(ec);
    if (ec) return unexpected(FromCode(ec));
    return {};
  }

  // Asked of the system on first use only: most connections never need their local address.
  // (A plain mutex, not std::call_once: the latter wakes waiters with a system call every time.)
  common::net::Destination LocalAddr() const override {
    return AddressOnce(local_, [this](boost::system::error_code& ec) { return socket_.local_endpoint(ec); });
  }
  common::net::Destination RemoteAddr() const override {
    return AddressOnce(remote_, [this](boost::system::error_code& ec) { return socket_.remote_endpoint(ec); });
  }

  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> at) override {
    deadline_ = at;
    return {};
  }

  asio::any_io_executor GetExecutor() const override { return const_cast<Socket&>(socket_).get_executor(); }

  int Handle() { return socket_.native_handle(); }

 private:
  // The address in `slot`, looked up with `lookup` the first time; empty when the lookup fails.
  template <typename Lookup>
  common::net::Destination AddressOnce(std::optional<common::net::Destination>& slot, Lookup lookup) const {
    std::lock_guard lock(addr_mu_);
    if (!slot) {
      boost::system::error_code ec;
      auto endpoint = lookup(ec);
      slot = ec ? common::net::Destination{} : common::net::DestinationFromAddr(endpoint);
    }
    return *slot;
  }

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
    // Only handshakes set a deadline, so the timer costs nothing on the data path.
    if (*deadline_ <= std::chrono::steady_clock::now()) co_return unexpected(Timeout());
    auto read = co_await BeforeDeadline<std::tuple<boost::system::error_code, std::size_t>>(
        *deadline_, [&](auto token) { return socket_.async_read_some(buffers, token); });
    if (!read) co_return unexpected(Timeout());
    auto [ec, n] = *read;
    if (ec) co_return unexpected(ReadFailed(ec));
    co_return n;
  }

  // Only this turns an operation that would block into an answer instead of a wait; the reactor
  // keeps the descriptor non-blocking anyway, so nothing else changes.
  Result<void> NonBlocking() {
    if (socket_.non_blocking()) return {};
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) return unexpected(FromCode(ec));
    return {};
  }

  // Most writes fit the send buffer and are done at once, without a round through the reactor;
  // only a full buffer waits.
  template <typename Buffers>
  common::buf::Task<Result<std::size_t>> WriteSome(Buffers buffers) {
    if (auto nb = NonBlocking(); !nb) co_return unexpected(std::move(nb.error()));
    boost::system::error_code ec;
    const std::size_t n = socket_.write_some(buffers, ec);
    if (!ec) co_return n;
    if (ec != asio::error::would_block && ec != asio::error::try_again) co_return unexpected(FromCode(ec));
    auto [wait_ec, written] = co_await socket_.async_write_some(buffers, kTuple);
    if (wait_ec) co_return unexpected(FromCode(wait_ec));
    co_return written;
  }

  // Kept out of WaitReadable, so that a quiet stream's suspended frame has no timer in it.
  common::buf::Task<Result<void>> WaitReadableBefore(std::chrono::steady_clock::time_point deadline) {
    if (deadline <= std::chrono::steady_clock::now()) co_return unexpected(Timeout());
    auto ready = co_await BeforeDeadline<std::tuple<boost::system::error_code>>(
        deadline, [&](auto token) { return socket_.async_wait(Socket::wait_read, token); });
    if (!ready) co_return unexpected(Timeout());
    auto [ec] = *ready;
    if (ec) co_return unexpected(ReadFailed(ec));
    co_return Result<void>{};
  }

  // A cancelled read leaves the stream as it was; any other failure ends it.
  Error ReadFailed(const boost::system::error_code& ec) {
    if (ec != asio::error::operation_aborted) read_end_ = ec;
    return FromCode(ec);
  }

  Socket socket_;
  mutable std::mutex addr_mu_;
  mutable std::optional<common::net::Destination> local_;
  mutable std::optional<common::net::Destination> remote_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  boost::system::error_code read_end_;
};

}  // namespace

ConnectionPtr NewSocketConnection(asio::ip::tcp::socket socket, std::optional<asio::ip::tcp::endpoint> remote) {
  // Proxied exchanges are small writes answered at once (a header, then a body); waiting for the
  // peer's acknowledgement before sending the second costs a delayed-ack period per request.
  boost::system::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  return std::make_shared<SocketConnection<asio::ip::tcp::socket>>(std::move(socket), remote);
}

ConnectionPtr NewAcceptedSocketConnection(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer) {
  return std::make_shared<SocketConnection<asio::ip::tcp::socket>>(std::move(socket), peer);
}

ConnectionPtr NewSocketConnection(asio::local::stream_protocol::socket socket) {
  return std::make_shared<SocketConnection<asio::local::stream_protocol::socket>>(std::move(socket), std::nullopt);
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
