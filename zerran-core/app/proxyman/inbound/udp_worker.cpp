/*
 * Turns the datagrams of one UDP socket into per-peer connections that the proxy can serve. Loop
 * receives packets and Callback files them by source and original destination, feeding the peer's
 * pipe; a new peer also gets a Serve coroutine, which runs the proxy and retires the peer
 * afterwards. The periodic check calls Clean to retire silent peers, and MarkInactive settles
 * which of the two paths does it. mu_ guards the hub, the checker and the peer map, and is
 * released before any co_await or Close call.
 */
#include "zerran-core/app/proxyman/inbound/udp_worker.h"

#include <atomic>

#include <boost/asio/this_coro.hpp>

#include "zerran-core/app/proxyman/inbound/errors.h"
#include "zerran-core/common/runtime/io_pool.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/common/task/gate.h"
#include "zerran-core/common/task/periodic.h"
#include "zerran-core/features/stats/stats.h"
#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/udp/hub.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::app::proxyman::inbound {
namespace {

namespace asio = boost::asio;
namespace net = common::net;
namespace buf = common::buf;
namespace session = common::session;

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// One client of the UDP port seen as a connection: its datagrams wait in a pipe (dropped beyond
// 16 KiB) and answers go back through the worker's socket.
class UDPConn final : public transport::internet::Connection, public buf::Reader {
 public:
  UDPConn(std::shared_ptr<transport::internet::udp::Hub> hub, net::Destination remote, net::Destination local,
          const WorkerSettings& s, asio::any_io_executor executor)
      : hub_(std::move(hub)),
        remote_(std::move(remote)),
        local_(std::move(local)),
        uplink_(s.uplink_counter),
        downlink_(s.downlink_counter),
        executor_(std::move(executor)) {
    // Discarding on overflow matters because Loop awaits Feed: a pipe that waited for room would
    // let one slow peer hold up the datagrams of all the others.
    auto ends = transport::pipe::New(transport::pipe::DiscardOverflow(), transport::pipe::WithSizeLimit(16 * 1024));
    reader_ = ends.reader;
    writer_ = ends.writer;
    // Without this first stamp last_activity_ would still be 0, and the next check would retire
    // the new peer as idle.
    Touch();
  }

  buf::Task<Result<buf::MultiBuffer>> ReadMultiBuffer() override {
    auto mb = co_await reader_->ReadMultiBuffer();
    if (mb) {
      // Uplink activity is stamped when the proxy reads, not when a datagram is queued, so unread
      // datagrams do not keep a peer alive.
      Touch();
      if (uplink_) uplink_->Add(buf::Len(*mb));
    }
    co_return mb;
  }
  // Packets are read whole through ReadMultiBuffer; a byte read would cut them.
  buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t>) override {
    co_return unexpected(NewError("not implemented"));
  }
  buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    auto n = hub_->WriteTo(bytes, remote_);
    if (n) {
      if (downlink_) downlink_->Add(static_cast<std::int64_t>(*n));
      Touch();
    }
    co_return n;
  }
  // Setting done_ tells Callback to replace this connection with a new one when the same peer
  // sends again, even if the entry is still in the map.
  Result<void> Close() override {
    (void)done_.Close();
    return writer_->Close();
  }
  net::Destination LocalAddr() const override { return local_; }
  net::Destination RemoteAddr() const override { return remote_; }
  // Reports success without arming a timer; silent peers are ended by UDPWorker::Clean instead.
  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point>) override { return {}; }
  asio::any_io_executor GetExecutor() const override { return executor_; }

  // A datagram from the client; dropped when the pipe is full.
  buf::Task<void> Feed(buf::Buffer payload) {
    buf::MultiBuffer mb;
    mb.push_back(std::move(payload));
    (void)co_await writer_->WriteMultiBuffer(std::move(mb));
  }
  bool Done() const { return done_.Done(); }
  std::int64_t LastActivity() const { return last_activity_.load(std::memory_order_relaxed); }
  // Set once, by whoever retires the peer first.
  bool MarkInactive() { return !inactive_.exchange(true); }

 private:
  void Touch() { last_activity_.store(NowSeconds(), std::memory_order_relaxed); }

  // Shared with the worker, so answers can still be addressed through the hub object after the
  // worker has let go of its own pointer.
  std::shared_ptr<transport::internet::udp::Hub> hub_;
  net::Destination remote_;
  net::Destination local_;
  std::shared_ptr<features::stats::Counter> uplink_;
  std::shared_ptr<features::stats::Counter> downlink_;
  asio::any_io_executor executor_;
  std::shared_ptr<transport::pipe::Reader> reader_;
  std::shared_ptr<transport::pipe::Writer> writer_;
  common::signal::done::Instance done_;
  // Written by the peer's reads and writes and read by Clean. Relaxed order is enough because no
  // other data is published through it.
  std::atomic<std::int64_t> last_activity_{0};
  std::atomic<bool> inactive_{false};
};

// Orders by the text of the source, then of the destination. One client sending to two original
// destinations therefore gets two entries, each with its own connection and Serve coroutine.
bool UDPWorker::ConnID::operator<(const ConnID& o) const {
  auto key = [](const ConnID& c) { return std::make_tuple(c.src.String(), c.dest.String()); };
  return key(*this) < key(o);
}

Result<void> UDPWorker::Start() {
  transport::internet::udp::HubOptions options;
  options.sockopt = s_.stream ? s_.stream->socket_settings : nullptr;
  options.receive_original_destination = s_.recv_orig_dest;
  auto hub = transport::internet::udp::Hub::ListenUDP(s_.ctx, s_.address, s_.port, options);
  if (!hub) return unexpected(std::move(hub.error()));
  auto executor = common::runtime::NextExecutor();
  {
    std::lock_guard lock(mu_);
    active_conn_.clear();
    hub_ = *hub;
    // Created here but not started; Callback starts it when a new peer appears. The weak reference
    // keeps the check from prolonging the worker's life, and an expired worker makes it return an
    // error.
    checker_ = common::task::Periodic::New(executor, kCheckInterval, [weak = weak_from_this()]() -> Result<void> {
      if (auto self = weak.lock()) return self->Clean();
      return unexpected(NewError("worker closed"));
    });
  }
  // The loop and the callback each hold the hub themselves, so Close can move hub_ away without
  // destroying it under them.
  common::task::Spawn(s_.ctx, executor, Loop(*hub), [hub = *hub] { (void)hub->Close(); });
  return {};
}

asio::awaitable<void> UDPWorker::Loop(std::shared_ptr<transport::internet::udp::Hub> hub) {
  auto weak = weak_from_this();
  while (auto packet = co_await hub->Receive()) {
    // The strong reference lasts for one packet. While Loop waits in Receive it holds just the
    // weak one, so waiting does not keep the worker alive.
    auto self = weak.lock();
    if (!self) break;
    co_await self->Callback(std::move(*packet));
  }
}

asio::awaitable<void> UDPWorker::Callback(transport::internet::udp::Packet packet) {
  ConnID id{packet.source, packet.original_destination};
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<UDPConn> conn;
  bool fresh = false;
  {
    std::lock_guard lock(mu_);
    // An entry whose connection is already done counts as absent: it is overwritten below, and the
    // packet begins a new session.
    if (auto it = active_conn_.find(id); it != active_conn_.end() && !it->second->Done()) {
      conn = it->second;
    } else {
      conn = std::make_shared<UDPConn>(hub_, packet.source, net::UDPDestination(s_.address, s_.port), s_, executor);
      active_conn_[id] = conn;
      fresh = true;
    }
  }
  // Feeding comes before Serve is spawned, so the first datagram is already in the pipe when the
  // proxy starts to read.
  co_await conn->Feed(std::move(packet.payload));
  // A known peer already has its Serve coroutine; a second one would compete for the same pipe.
  if (!fresh) co_return;
  std::shared_ptr<common::task::Periodic> checker;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock because Close may move checker_ away at the same time; a null copy
    // skips the check.
    checker = checker_;
  }
  if (checker) (void)checker->Start();
  common::task::Spawn(s_.ctx, executor, Serve(std::move(id), conn), [conn] { (void)conn->Close(); });
}

asio::awaitable<void> UDPWorker::Serve(ConnID id, std::shared_ptr<UDPConn> conn) {
  const auto sid = session::NewID();
  auto ctx = session::ContextWithID(s_.ctx, sid);
  // Without a valid original destination no outbound target is recorded here.
  if (id.dest.IsValid()) {
    auto outbound = std::make_shared<session::Outbound>();
    outbound->target = id.dest;
    ctx = session::ContextWithOutbound(ctx, outbound);
  }
  auto in = std::make_shared<session::Inbound>();
  in->source = id.src;
  in->gateway = net::UDPDestination(s_.address, s_.port);
  in->tag = s_.tag;
  ctx = session::ContextWithInbound(ctx, in);
  ctx = session::ContextWithContent(ctx, NewContent(s_));
  auto result = co_await s_.proxy->Process(ctx, net::Network::UDP, conn, s_.dispatcher);
  if (!result) NewError("connection ends").Base(std::move(result.error())).AtInfo().WriteToLog(sid);
  (void)conn->Close();
  // Comes after the connection is closed, so a packet arriving between the two steps finds it done
  // and gets a new connection.
  Retire(id, conn);
}

void UDPWorker::Retire(const ConnID& id, const std::shared_ptr<UDPConn>& conn) {
  if (!conn->MarkInactive()) return;
  std::lock_guard lock(mu_);
  // The pointer comparison protects a successor: if Callback has already put a new connection
  // under this ID, the old one must not erase it.
  if (auto it = active_conn_.find(id); it != active_conn_.end() && it->second == conn) active_conn_.erase(it);
}

Result<void> UDPWorker::Clean() {
  std::vector<std::shared_ptr<UDPConn>> idle;
  {
    std::lock_guard lock(mu_);
    // The error is how the check learns to stop, so an empty map does not keep it running.
    if (active_conn_.empty()) return unexpected(NewError("no more connections. stopping..."));
    const auto now = NowSeconds();
    for (auto it = active_conn_.begin(); it != active_conn_.end();) {
      // The comparison is strict and in whole seconds. A peer last active at 100 is kept by a
      // check at 108, as 8 is not more than 8, and retired by the next one at 124. MarkInactive is
      // evaluated last so that a peer still in use is never marked.
      if (now - it->second->LastActivity() > kIdleSeconds && it->second->MarkInactive()) {
        idle.push_back(it->second);
        it = active_conn_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Closed after mu_ is released. Serve's later call to Retire then finds the peer already marked
  // and returns without touching the map.
  for (auto& c : idle) (void)c->Close();
  return {};
}

std::size_t UDPWorker::ActivePeers() {
  std::lock_guard lock(mu_);
  // Counts map entries, including connections that are done but not yet erased.
  return active_conn_.size();
}

Result<void> UDPWorker::Close() {
  std::shared_ptr<transport::internet::udp::Hub> hub;
  std::shared_ptr<common::task::Periodic> checker;
  {
    std::lock_guard lock(mu_);
    // Both pointers are taken under the lock and closed outside it, since Clean, which the checker
    // runs, takes mu_ too. A second Close finds them null and goes straight to the proxy.
    hub = std::move(hub_);
    checker = std::move(checker_);
  }
  std::vector<std::optional<Error>> errs;
  if (hub) {
    if (auto r = hub->Close(); !r) errs.emplace_back(std::move(r.error()));
  }
  if (checker) {
    if (auto r = checker->Close(); !r) errs.emplace_back(std::move(r.error()));
  }
  if (auto r = common::Close(*s_.proxy); !r) errs.emplace_back(std::move(r.error()));
  if (auto err = common::errors::Combine(std::move(errs))) {
    return unexpected(NewError("failed to close all resources").Base(std::move(*err)));
  }
  return {};
}

}  // namespace zerran::app::proxyman::inbound
