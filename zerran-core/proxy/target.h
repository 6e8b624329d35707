#pragma once
// What an inbound that relays a plain byte stream sends its client's bytes to: the connection the
// outbound gave back, or else the dispatched link (see transport/internet/handover.h); and the
// relay between the client and either.
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/transport/internet/handover.h"
#include "zerran-core/transport/link.h"

namespace zerran::proxy {

struct Target {
  // Set when the outbound gave its connection back: the link's pipes then serve nothing.
  std::optional<transport::internet::Handover::Given> given;
  transport::Link link;

  // The connection given back, or null.
  transport::internet::ConnectionPtr Conn() const { return given ? given->conn : nullptr; }
  // Where the client's bytes go and where the answer comes from (over a plain connection, new
  // ends on each call).
  std::shared_ptr<common::buf::Writer> Writer() const;
  std::shared_ptr<common::buf::Reader> Reader() const;
  // As Reader, for an answer due as soon as the request is out: a plain connection given back
  // reads it with its Buffer in hand (buf::NewReplyReader).
  std::shared_ptr<common::buf::Reader> ReplyReader() const;
  // The inbound's timeouts, or with a connection given back the earlier of both sides', field by
  // field: the joined relay ends when either side's would have.
  features::policy::Timeout Timeouts(const features::policy::Timeout& inbound) const;
};

// Dispatches `ctx` to `dest`. For a plain stream (`plain_stream`) it asks for the outbound's
// connection, and waits for it only when the dispatcher took the request, which it does only when
// nothing must see the bytes on the way; anything else (mux, datagrams) gets the link.
boost::asio::awaitable<Result<Target>> DispatchTarget(features::routing::Dispatcher& dispatcher, common::Context ctx,
                                                      common::net::Destination dest, bool plain_stream = true);

// The client's end of the stream.
struct ClientStream {
  std::shared_ptr<common::buf::Reader> reader;
  std::shared_ptr<common::buf::Writer> writer;
  // Already read from the client: goes to the target first.
  common::buf::MultiBuffer early;
};

// Messages (under the protocol's origin) that wrap a failure of each direction; null returns it
// as it came.
struct StreamFailures {
  const char* request = nullptr;
  const char* response = nullptr;
};

// Relays the client and the target both ways under the Relay's idle rules, until both ends are
// done. With a connection given back, the earlier of both sides' timeouts applies, neither side is
// half-closed when the other's stream ends (as through the link), and the connection closes when
// the relay does. With the link, the request's end closes the link's writer, and a failure also
// stops the outbound.
boost::asio::awaitable<Result<void>> RelayToTarget(common::errors::Origin origin,
                                                   const features::policy::Timeout& timeouts, common::Context ctx,
                                                   Target target, ClientStream client, StreamFailures failures = {});

}  // namespace zerran::proxy
