#pragma once
// Giving a dialed connection back to the inbound. An inbound that relays a plain byte stream (the
// HTTP CONNECT tunnel) asks for it before it dispatches; the dispatcher ties the request to the
// link it hands out, unless something must see the bytes on the way (sniffing, per-user counters);
// an outbound that only dials and copies may then give its connection back instead of relaying
// the link, and the inbound joins its client and that connection in one relay. An outbound whose
// protocol frames the bytes gives its codec's ends over the connection with it. The bytes on the
// wire are the same; the two relays joined by two pipes become one.
//
// Everything on the outbound side that will not give the connection back declines, so the
// inbound, which reads nothing from its client while it waits, never waits past the dial.
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/transport/internet/connection.h"
#include "zerran-core/transport/link.h"

namespace zerran::transport::internet {

class Handover {
 public:
  struct Given {
    // Closed by the inbound when its relay ends.
    ConnectionPtr conn;
    // The outbound's timeouts: the joined relay keeps whichever of the two sides' would end first.
    features::policy::Timeout timeouts;
    // An outbound that speaks a protocol over `conn` gives its codec's two ends, which the inbound
    // relays instead of `conn`'s own bytes; unset for a plain connection.
    std::shared_ptr<common::buf::Reader> reader;
    std::shared_ptr<common::buf::Writer> writer;
  };

  // Dispatcher: ties the request to the link handed to the outbound, or refuses it. Only the
  // first dispatch decides: one made later with the same context (while dialing) is not the one
  // asked about, and neither is any dispatch once the inbound has refused.
  void Bind(const Link& outbound_link);
  void Refuse();
  // Whether a dispatch took the request; only then will an outcome come.
  bool Bound() const;

  // Outbound: gives its connection to the inbound when the request is bound to `link` and still
  // open.
  bool Give(const Link& link, Given given);
  // Outbound side: the connection of the link read through `reader` will not come back. No effect
  // for another link or once decided. A link is known by its reader's ownership, so holding on to
  // it for this keeps no pipe alive.
  void Decline(const std::weak_ptr<common::buf::Reader>& reader);

  // Inbound: the connection, or nullopt once declined (or when the wait is cancelled).
  boost::asio::awaitable<std::optional<Given>> Outcome();

 private:
  bool Decide(const std::weak_ptr<common::buf::Reader>& reader, std::optional<Given> given);

  mutable std::mutex mu_;
  bool bound_ = false;
  std::weak_ptr<common::buf::Reader> bound_reader_;
  bool decided_ = false;
  std::optional<Given> given_;
  common::signal::done::Instance done_;
};

[[nodiscard]] common::Context ContextWithHandover(const common::Context& ctx, std::shared_ptr<Handover> handover);
std::shared_ptr<Handover> HandoverFromContext(const common::Context& ctx);

// Of the two sides' timeouts, the one that ends the connection first, field by field.
features::policy::Timeout EarliestTimeouts(const features::policy::Timeout& a, const features::policy::Timeout& b);

}  // namespace zerran::transport::internet
