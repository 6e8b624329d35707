/*
 * Binds a UDP socket and exchanges datagrams through it with many peers. ListenUDP opens the
 * socket and spawns ReadLoop, which moves each non-empty datagram with its sender's address into a
 * bounded queue; Receive takes them out in order of arrival. WriteTo bypasses the queue and calls
 * sendto directly on the caller's thread. The hub, the read loop and waiting receivers share one
 * State, so it lives until the last of them lets go. Shutting down closes the queue first and the
 * socket second.
 */
#include "zerran-core/transport/internet/udp/hub.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/net/socket_addr.h"
#include "zerran-core/common/runtime/io_pool.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/common/signal/notifier.h"
#include "zerran-core/common/task/gate.h"
#include "zerran-core/transport/internet/endpoints.h"
#include "zerran-core/transport/internet/run_on.h"
#include "zerran-core/transport/internet/system_listener.h"
#include "zerran-core/transport/internet/udp/errors.h"

namespace zerran::transport::internet::udp {

namespace asio = boost::asio;
// The receive queue is filled on the socket's thread and emptied by a receiver on any executor.
// It uses the engine's own wake-ups (docs/threading.md), whose waits can be cancelled without
// losing a datagram.
struct Hub::State {
  State(asio::ip::udp::socket s, std::size_t capacity) : socket(std::move(s)), capacity(capacity) {}

  // Queues the datagram unless the queue is full or closed; false when it was dropped.
  bool Push(Packet packet) {
    {
      std::lock_guard lock(queue_mu);
      if (queue_closed || packets.size() >= capacity) return false;
      packets.push_back(std::move(packet));
    }
    // Signalled after queue_mu is released, so a woken receiver does not run straight into the
    // lock.
    arrived.Signal();
    return true;
  }
  void CloseQueue() {
    {
      std::lock_guard lock(queue_mu);
      queue_closed = true;
      // Datagrams still queued are discarded, so after closing, Receive reports the end at once
      // instead of draining what was left.
      packets.clear();
    }
    (void)ended.Close();
  }

  asio::ip::udp::socket socket;  // touched only on its executor, except by sendto under `mu`
  common::net::Destination addr;
  bool ipv6 = false;  // an IPv6 socket reaches IPv4 clients through mapped addresses
  // Makes WriteTo's test of `closed` and its sendto one step with respect to Shut; the queue has
  // its own lock, so sending does not hold up receiving.
  std::mutex mu;
  std::atomic<bool> closed{false};

  const std::size_t capacity;
  std::mutex queue_mu;
  std::deque<Packet> packets;
  bool queue_closed = false;
  common::signal::Notifier arrived;
  common::signal::done::Instance ended;
};

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

Error FromErrno(int e) { return Error(std::error_code(e, std::system_category())); }

}  // namespace

asio::awaitable<void> Hub::ReadLoop(std::shared_ptr<State> state, std::uint32_t session) {
  while (true) {
    // A fresh buffer for each round, because the previous one may have moved into the queue with
    // its datagram.
    auto payload = common::buf::Buffer::New();
    asio::ip::udp::endpoint from;
    const auto tail = payload.Tail();
    auto [ec, n] = co_await state->socket.async_receive_from(asio::buffer(tail.data(), tail.size()), from, kTuple);
    if (ec) {
      // Shut sets `closed` before it closes the socket, so the receive error that closing causes
      // is not logged as a failure.
      if (!state->closed.load()) {
        NewError("failed to read UDP msg").Base(Error(std::error_code(ec.value(), std::system_category()))).WriteToLog(session);
      }
      state->CloseQueue();
      co_return;
    }
    // An empty datagram is skipped and never reaches a receiver.
    if (n == 0) continue;
    payload.Commit(static_cast<std::int32_t>(n));
    // A full queue drops the datagram, as a busy network would.
    (void)state->Push(Packet{std::move(payload), common::net::DestinationFromAddr(from), {}});
  }
}

Result<void> Hub::Shut(State& state) {
  std::lock_guard lock(state.mu);
  // The first caller does the work; later ones, such as the destructor after an explicit Close,
  // return success without touching the socket.
  if (state.closed.exchange(true)) return {};
  state.CloseQueue();
  boost::system::error_code ec;
  // Runs on the socket's executor because the read loop's pending receive uses the same socket
  // object there. `mu` stays held meanwhile, so no sendto can start on a descriptor being closed.
  RunOn(state.socket.get_executor(), [&] { state.socket.close(ec); });
  if (ec) return unexpected(Error(std::error_code(ec.value(), std::system_category())));
  return {};
}

Result<std::shared_ptr<Hub>> Hub::ListenUDP(const common::Context& ctx, common::net::Address address,
                                            common::net::Port port, HubOptions options) {
  if (address.Family().IsDomain()) {
    if (address.Domain() != "localhost") {
      return unexpected(NewError("domain address is not allowed for listening: ", address.Domain()));
    }
    address = common::net::LocalHostIP;
  }
  auto ip = AsioIP(address);
  if (!ip) return unexpected(NewError("invalid UDP listening address: ", address));
  auto socket = ListenSystemPacket(common::runtime::NextExecutor(), asio::ip::udp::endpoint(*ip, port),
                                   options.sockopt.get());
  if (!socket) return unexpected(std::move(socket.error()));
  const auto session = common::session::ExportIDToError(ctx);
  NewError("listening UDP on ", address, ":", port).WriteToLog(session);
  if (options.receive_original_destination) {
    NewError("failed to read UDP original destination").WriteToLog(session);
  }

  // A capacity of 0 becomes 1, since Push would otherwise refuse every datagram.
  auto state = std::make_shared<State>(std::move(*socket), std::max<std::size_t>(options.capacity, 1));
  state->ipv6 = ip->is_v6();
  boost::system::error_code ec;
  // Asks the socket rather than reusing the arguments: with port 0 the system picks the port, and
  // Addr must report that one.
  if (auto local = state->socket.local_endpoint(ec); !ec) state->addr = common::net::DestinationFromAddr(local);
  common::task::Spawn(ctx, state->socket.get_executor(), ReadLoop(state, session), [state] { (void)Shut(*state); });
  return std::shared_ptr<Hub>(new Hub(std::move(state)));
}

Hub::~Hub() { (void)Close(); }

asio::awaitable<std::optional<Packet>> Hub::Receive() {
  // A reference of its own keeps the queue and its signals alive if the hub is destroyed while
  // this coroutine waits.
  auto state = state_;
  while (true) {
    std::optional<Packet> packet;
    {
      std::lock_guard lock(state->queue_mu);
      if (state->queue_closed) co_return std::nullopt;
      if (!state->packets.empty()) {
        packet = std::move(state->packets.front());
        state->packets.pop_front();
      }
    }
    if (packet) co_return packet;
    // A wake-up is only a hint: the loop looks at the queue again, and another receiver may have
    // emptied it by then. Cancellation returns nullopt, just as a closed queue does, and takes no
    // datagram.
    if (co_await common::signal::WaitAny(state->arrived, state->ended) == common::signal::kCancelled) {
      co_return std::nullopt;
    }
  }
}

Result<std::size_t> Hub::WriteTo(std::span<const std::uint8_t> payload, const common::net::Destination& dest) {
  auto ip = AsioIP(dest.address);
  if (!ip) return unexpected(NewError("invalid UDP destination: ", dest));
  asio::ip::udp::endpoint to(*ip, dest.port);
  if (to.address().is_v4() && state_->ipv6) {
    to.address(asio::ip::make_address_v6(asio::ip::v4_mapped, to.address().to_v4()));
  }
  std::lock_guard lock(state_->mu);
  if (state_->closed.load()) return unexpected(common::errors::Sentinel(common::errors::Errc::closed_pipe));
  // MSG_DONTWAIT makes a full send buffer an error instead of a wait, which would block the thread
  // and hold `mu` against Shut.
  const ssize_t n = ::sendto(state_->socket.native_handle(), payload.data(), payload.size(), MSG_DONTWAIT,
                             to.data(), static_cast<socklen_t>(to.size()));
  if (n < 0) return unexpected(NewError("failed to write UDP msg to ", dest).Base(FromErrno(errno)));
  return static_cast<std::size_t>(n);
}

common::net::Destination Hub::Addr() const { return state_->addr; }

Result<void> Hub::Close() { return Shut(*state_); }

}  // namespace zerran::transport::internet::udp
