#pragma once
// The two kinds of proxy protocol objects: an inbound serves accepted connections, an outbound
// carries dispatched links to their destination.
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/common.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/network.h"
#include "zerran-core/transport/internet/connection.h"
#include "zerran-core/transport/link.h"

namespace zerran::features::routing {
class Dispatcher;
}
namespace zerran::transport::internet {
class Dialer;
}

namespace zerran::proxy {

class Inbound : public common::Object {
 public:
  // The networks this protocol serves (TCP, UDP, UNIX).
  virtual std::vector<common::net::Network> Network() const = 0;
  // Serves one accepted connection (or one UDP peer) until it ends. The error is what the worker
  // logs as "connection ends".
  virtual boost::asio::awaitable<Result<void>> Process(common::Context ctx, common::net::Network network,
                                                       transport::internet::ConnectionPtr conn,
                                                       std::shared_ptr<features::routing::Dispatcher> dispatcher) = 0;
};

class Outbound : public common::Object {
 public:
  // Carries one link: the session's outbound record in ctx names the target; every connection
  // leaves through the dialer.
  virtual boost::asio::awaitable<Result<void>> Process(common::Context ctx, transport::Link link,
                                                       std::shared_ptr<transport::internet::Dialer> dialer) = 0;
  // Whether Process may give its dialed connection back to an inbound that asked for it
  // (transport/internet/handover.h) instead of relaying the link; every other outbound reads the
  // link, so the request is declined before it starts.
  virtual bool MayGiveConnectionBack() const { return false; }
};

}  // namespace zerran::proxy
