/*
 * Makes a WebSocket session usable as a byte stream for client and server. DialNow and Accept
 * finish the upgrade before they hand out the connection, while DialDelayed hands it out first and
 * leaves the upgrade to the first write. In that case reads wait on dialed_ until the write has
 * settled the matter. Bytes that came early with the request are read before those of the
 * messages. Close sends a close message only on an upgraded session and otherwise closes the
 * connection below directly.
 */
#include "zerran-core/transport/internet/websocket/connection.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/transport/internet/socket_error.h"
#include "zerran-core/transport/internet/websocket/config.h"
#include "zerran-core/transport/internet/websocket/errors.h"

namespace zerran::transport::internet {

// Reports success whatever Close returns, as there is nothing left for the WebSocket layer to do
// with a failure.
void teardown(boost::beast::role_type, ConnectionStream& stream, boost::system::error_code& ec) {
  ec = {};
  (void)stream.connection()->Close();
}

}  // namespace zerran::transport::internet

namespace zerran::transport::internet::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace http = beast::http;

// The two handshake limits are handed to the WebSocket layer; the close limit is kept by a timer
// in Close.
constexpr std::chrono::seconds kDialHandshakeTimeout{8};
constexpr std::chrono::seconds kAcceptHandshakeTimeout{4};
constexpr std::chrono::seconds kCloseTimeout{5};
// Larger than one message of the relays (a buffer list of a few KiB), so a client masks each
// message in one pass.
constexpr std::size_t kWriteBuffer = 16 * 1024;

// Must be owned by a shared_ptr, because Close keeps the object alive through shared_from_this.
// The connection below is held twice, inside the stream and as next_, so that addresses, deadlines
// and the final close can go past the WebSocket layer.
class WsConnection final : public Connection,
                           public common::buf::ScatterReader,
                           public common::buf::GatherWriter,
                           public std::enable_shared_from_this<WsConnection> {
 public:
  WsConnection(ConnectionPtr next, std::optional<common::net::Destination> remote)
      : next_(next), ws_(ConnectionStream(std::move(next))), remote_(std::move(remote)) {
    ws_.binary(true);
    // Without automatic fragments a write leaves as one frame, even when it is larger than the
    // write buffer.
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(kWriteBuffer);
  }

  ws::stream<ConnectionStream>& Stream() { return ws_; }
  void SetEarly(std::vector<std::uint8_t> early) { early_ = std::move(early); }

  // The client waits with its upgrade until the first write.
  void Delay(Upgrade upgrade) {
    // Must be set before the connection is handed out, since reads and writes choose their way by
    // delayed_ and dialed_.
    delayed_ = std::move(upgrade);
    dialed_ = common::signal::done::New();
  }

  asio::awaitable<Result<void>> Handshake(const Upgrade& upgrade, std::string target, const char* what) {
    // Only the handshake is limited: there is no idle timeout and no keep-alive ping, so a quiet
    // session is not ended by this layer.
    ws_.set_option(ws::stream_base::timeout{kDialHandshakeTimeout, ws::stream_base::none(), false});
    // The stream keeps the decorator, so it owns a copy of the headers. insert adds and does not
    // replace: a name configured twice is sent twice.
    ws_.set_option(ws::stream_base::decorator([headers = upgrade.headers](ws::request_type& req) {
      for (const auto& [k, v] : headers) req.insert(k, v);
    }));
    ws::response_type res;
    auto [ec] = co_await ws_.async_handshake(res, upgrade.host, target, kTuple);
    if (!ec) co_return Result<void>{};
    // Without a response the reason is empty, and the base error alone tells what happened.
    co_return unexpected(NewError("failed to dial to (", upgrade.url, ")", what, ": ", std::string(res.reason()))
                             .Base(Failed(ec)));
  }

  common::buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    const std::span<std::uint8_t> one[] = {out};
    co_return co_await ReadV(one);
  }

  // Fills several buffers from the messages with one read of the layer below where it can.
  common::buf::Task<Result<std::size_t>> ReadV(std::span<const std::span<std::uint8_t>> parts) override {
    if (parts.empty()) co_return 0;
    auto out = parts.front();
    // The stream must not be read before the first write has upgraded it. A failed upgrade or a
    // Close ends this wait as well.
    if (dialed_ && !dialed_->Done()) co_await dialed_->Wait();
    // Still set after the wait means that the upgrade never succeeded, so there is no session to
    // read from.
    if (delayed_) {
      co_return unexpected(NewError("unable to read delayed dial websocket connection as it do not exist"));
    }
    if (early_offset_ < early_.size()) {
      // Early bytes go into the first buffer only, and a short buffer takes them in turns: 10
      // bytes read through 4-byte buffers come as 4, 4 and 2.
      const std::size_t n = std::min(out.size(), early_.size() - early_offset_);
      std::memcpy(out.data(), early_.data() + early_offset_, n);
      early_offset_ += n;
      co_return n;
    }
    std::vector<asio::mutable_buffer> buffers;
    buffers.reserve(parts.size());
    for (const auto& p : parts) buffers.emplace_back(p.data(), p.size());
    while (true) {
      // Returns what is at hand, up to the buffers' total, so a message may be spread over several
      // reads and its end is not shown to the caller.
      auto [ec, n] = co_await ws_.async_read_some(buffers, kTuple);
      if (ec) co_return unexpected(Failed(ec));
      if (n > 0) co_return n;  // an empty message gives nothing to read; take the next
    }
  }

  common::buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    if (delayed_) co_return co_await WriteFirst(bytes);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(bytes.data(), bytes.size()), kTuple);
    if (ec) co_return unexpected(Failed(ec));
    co_return bytes.size();
  }

  // The parts go out as one message: a message per buffer would cost a frame and a system call each.
  common::buf::Task<Result<std::size_t>> WriteV(std::span<const std::span<const std::uint8_t>> parts) override {
    if (parts.empty()) co_return 0;
    // While the upgrade is pending, only the first part is written and its size returned, so the
    // count can be below the total.
    if (delayed_ || parts.size() == 1) co_return co_await Write(parts.front());
    std::vector<asio::const_buffer> buffers;
    std::size_t total = 0;
    for (const auto& p : parts) {
      buffers.emplace_back(p.data(), p.size());
      total += p.size();
    }
    auto [ec, n] = co_await ws_.async_write(buffers, kTuple);
    if (ec) co_return unexpected(Failed(ec));
    co_return total;
  }

  // Sends the close message (status 1000) within kCloseTimeout, then closes the connection. Safe
  // from any thread; later calls do nothing.
  Result<void> Close() override {
    if (closed_.exchange(true)) return {};
    // Without a finished upgrade there is no session to end with a close message. Ending dialed_
    // wakes a read that waits for the first write.
    if (delayed_ || !upgraded_) {
      if (dialed_) (void)dialed_->Close();
      return next_->Close();
    }
    // The coroutine is detached, so this reference is what keeps stream and connection alive until
    // it is done.
    auto self = shared_from_this();
    asio::co_spawn(
        next_->GetExecutor(),
        [self]() -> asio::awaitable<void> {
          using namespace asio::experimental::awaitable_operators;
          asio::steady_timer timer(self->next_->GetExecutor(), kCloseTimeout);
          // The first of the two to finish cancels the other, so a peer that does not answer the
          // close message delays the final close by 5 seconds at most.
          co_await (self->ws_.async_close(ws::close_code::normal, kTuple) || timer.async_wait(kTuple));
          (void)self->next_->Close();
        },
        asio::detached);
    // Success means that closing has begun; what the coroutine meets later is not reported.
    return {};
  }

  common::net::Destination LocalAddr() const override { return next_->LocalAddr(); }
  common::net::Destination RemoteAddr() const override { return remote_ ? *remote_ : next_->RemoteAddr(); }
  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> at) override {
    return next_->SetReadDeadline(at);
  }
  asio::any_io_executor GetExecutor() const override { return next_->GetExecutor(); }

  void MarkUpgraded() { upgraded_ = true; }

 private:
  asio::awaitable<Result<std::size_t>> WriteFirst(std::span<const std::uint8_t> bytes) {
    // Moving the contents out leaves delayed_ itself set, so until the upgrade is complete Close
    // still takes the direct way.
    Upgrade upgrade = std::move(*delayed_);
    // With a limit of 2048, a write of 3000 bytes puts 2048 into the request and sends 952 as the
    // first message after the upgrade.
    const std::size_t early = std::min(bytes.size(), static_cast<std::size_t>(upgrade.max_early_data));
    const std::string encoded = EncodeEarlyData(bytes.first(early));
    std::string target = upgrade.target;
    if (!upgrade.early_data_header.empty()) {
      // A configured header of the same name gives way to the early data. Comparing exactly is
      // enough, because RequestHeaders has already brought the keys into canonical form.
      const std::string name = CanonicalHeaderKey(upgrade.early_data_header);
      std::erase_if(upgrade.headers, [&](const auto& h) { return h.first == name; });
      upgrade.headers.emplace_back(name, encoded);
    } else {
      target += encoded;
    }
    auto done = co_await Handshake(upgrade, std::move(target), " with early data");
    if (!done) {
      (void)dialed_->Close();
      co_return unexpected(NewError("Unable to proceed with delayed write").Base(std::move(done.error())));
    }
    if (early < bytes.size()) {
      auto [ec, n] = co_await ws_.async_write(asio::buffer(bytes.data() + early, bytes.size() - early), kTuple);
      if (ec) {
        (void)dialed_->Close();
        co_return unexpected(NewError("failed to dial to (", upgrade.url,
                                      ") with early data as write of remainder early data failed: ")
                                 .Base(Failed(ec)));
      }
    }
    // Both flags must be settled before dialed_ is ended: a waiting read tests delayed_ as soon as
    // it wakes and would otherwise fail on a good session.
    delayed_.reset();
    upgraded_ = true;
    (void)dialed_->Close();
    co_return bytes.size();
  }

  // The connection's own failure when it caused this one; the end of the session is the end.
  Error Failed(const boost::system::error_code& ec) {
    // An orderly close by the peer looks to the reader like the end of any other byte stream.
    if (ec == ws::error::closed || ec == asio::error::eof) return FromCode(asio::error::eof);
    if (const auto& failure = ws_.next_layer().last_failure()) return *failure;
    return NewError("websocket: ", ec.message());
  }

  // Declared before ws_ on purpose: members are initialized in this order, so next_ takes its copy
  // before the constructor moves the pointer into the stream.
  ConnectionPtr next_;
  ws::stream<ConnectionStream> ws_;
  std::optional<common::net::Destination> remote_;
  std::vector<std::uint8_t> early_;
  std::size_t early_offset_ = 0;
  std::optional<Upgrade> delayed_;
  std::shared_ptr<common::signal::done::Instance> dialed_;
  bool upgraded_ = false;
  std::atomic<bool> closed_{false};
};

}  // namespace

asio::awaitable<Result<ConnectionPtr>> DialNow(ConnectionPtr next, Upgrade upgrade) {
  auto conn = std::make_shared<WsConnection>(std::move(next), std::nullopt);
  // The session is marked as upgraded only after success, so Close on this failure sends no close
  // message.
  if (auto done = co_await conn->Handshake(upgrade, upgrade.target, ""); !done) {
    (void)conn->Close();
    co_return unexpected(std::move(done.error()));
  }
  conn->MarkUpgraded();
  co_return ConnectionPtr(std::move(conn));
}

// Does no network work, so a refused upgrade shows up as an error of the first write.
ConnectionPtr DialDelayed(ConnectionPtr next, Upgrade upgrade) {
  auto conn = std::make_shared<WsConnection>(std::move(next), std::nullopt);
  conn->Delay(std::move(upgrade));
  return conn;
}

asio::awaitable<Result<ConnectionPtr>> Accept(ConnectionPtr next, const Request& request, std::string received,
                                              std::vector<std::uint8_t> early,
                                              std::optional<common::net::Destination> remote) {
  auto conn = std::make_shared<WsConnection>(std::move(next), std::move(remote));
  conn->Stream().set_option(ws::stream_base::timeout{kAcceptHandshakeTimeout, ws::stream_base::none(), false});
  // Given raw bytes, the WebSocket layer parses the request from them again and takes whatever
  // follows as the first frames; `request` is then not used.
  auto [ec] = received.empty() ? co_await conn->Stream().async_accept(request, kTuple)
                                : co_await conn->Stream().async_accept(asio::buffer(received), kTuple);
  if (ec) {
    (void)conn->Close();
    co_return unexpected(NewError(ec.message()));
  }
  conn->MarkUpgraded();
  // Set before the connection is handed out, so the first read already finds the early bytes.
  conn->SetEarly(std::move(early));
  co_return ConnectionPtr(std::move(conn));
}

}  // namespace zerran::transport::internet::websocket
