#pragma once
// Dialing through another outbound of the engine (an outbound's transport-layer proxy). Each
// engine has its own tagged dialer: the engine makes an empty slot for it in its context and its
// dispatcher, once created, installs the dial through itself. Until then, or without an engine,
// tagged dials fail with "tagged dial not enabled".
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/transport/internet/connection.h"

namespace zerran::features::routing {
class Dispatcher;
}  // namespace zerran::features::routing

namespace zerran::transport::internet {

using TaggedDialer = std::function<boost::asio::awaitable<Result<ConnectionPtr>>(
    common::Context ctx, common::net::Destination dest, std::string tag)>;

// The engine's slot for its tagged dialer.
class TaggedDialerSlot {
 public:
  void Install(TaggedDialer dialer);
  TaggedDialer Get() const;

 private:
  mutable std::mutex mu_;
  TaggedDialer dialer_;
};

[[nodiscard]] common::Context ContextWithTaggedDialerSlot(const common::Context& ctx,
                                                          std::shared_ptr<TaggedDialerSlot> slot);

// Dials through the dialer installed in the context's slot.
boost::asio::awaitable<Result<ConnectionPtr>> DialTaggedOutbound(common::Context ctx, common::net::Destination dest,
                                                                 std::string tag);

// Installs the dial through `dispatcher` (held weakly: the dispatcher belongs to the engine) in
// the slot of the context's engine; nothing happens without a slot.
void InstallDispatcherTaggedDialer(const common::Context& ctx, std::shared_ptr<features::routing::Dispatcher> dispatcher);

// Dispatches the destination with the tag forced as outbound and DNS resolution skipped, and
// wraps the returned link as a connection on the caller's executor. For a destination that is
// not TCP every read gives at most one of the link's buffers, so datagrams stay whole. Failures:
// "Instance context variable is not in context, dial denied. ", "Required Feature dispatcher not
// resolved", and the dispatcher's own.
boost::asio::awaitable<Result<ConnectionPtr>> DialThroughDispatcher(common::Context ctx, common::net::Destination dest,
                                                                    std::string tag);
// The same with the dispatcher given.
boost::asio::awaitable<Result<ConnectionPtr>> DialThroughDispatcher(std::shared_ptr<features::routing::Dispatcher> dispatcher,
                                                                    common::Context ctx, common::net::Destination dest,
                                                                    std::string tag);

}  // namespace zerran::transport::internet
