#pragma once
// The UDP hub of an inbound UDP worker: one datagram socket on an address and port, whose
// datagrams are queued for the worker, and through which answers go back to clients.
//
//   auto hub = Hub::ListenUDP(ctx, address, port, {.sockopt = settings->socket_settings});
//   while (auto packet = co_await (*hub)->Receive()) { ... packet->payload, packet->source ... }
//   (*hub)->WriteTo(bytes, client);
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/common/net/port.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::transport::internet::udp {

struct Packet {
  common::buf::Buffer payload;  // one datagram, never empty, at most one Buffer (2048 bytes)
  common::net::Destination source;
  // Where the client sent it, when the platform tells (invalid otherwise; this one does not).
  common::net::Destination original_destination;
};

struct HubOptions {
  std::size_t capacity = 256;  // queued datagrams; a datagram that finds the queue full is dropped
  bool receive_original_destination = false;
  std::shared_ptr<const SocketConfig> sockopt;
};

class Hub {
 public:
  // Opens the socket ("localhost" listens on 127.0.0.1, other domains are refused) and starts
  // receiving; logs "listening UDP on <address>:<port>".
  static Result<std::shared_ptr<Hub>> ListenUDP(const common::Context& ctx, common::net::Address address,
                                                common::net::Port port, HubOptions options = {});
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // The next datagram in arrival order, on the caller's executor; nothing once the hub is closed
  // or its socket failed (logged as "failed to read UDP msg"). One receiver at a time; a cancelled
  // receive gives nothing and takes no datagram.
  boost::asio::awaitable<std::optional<Packet>> Receive();
  // Sends one datagram to `dest` without waiting; safe from any thread.
  Result<std::size_t> WriteTo(std::span<const std::uint8_t> payload, const common::net::Destination& dest);
  // The bound address (a UDP destination with the real port).
  common::net::Destination Addr() const;
  // Closes the socket and the queue; datagrams still queued are dropped. Safe from any thread.
  Result<void> Close();

 private:
  struct State;
  explicit Hub(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static boost::asio::awaitable<void> ReadLoop(std::shared_ptr<State> state, std::uint32_t session);
  // Ends the queue and closes the socket, once; the read loop then ends.
  static Result<void> Shut(State& state);

  std::shared_ptr<State> state_;
};

}  // namespace zerran::transport::internet::udp
