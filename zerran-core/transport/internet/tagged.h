#pragma once
// Dialing through another outbound of the engine (an outbound's transport-layer proxy). The
// engine part that owns the dispatcher installs the dispatcher-based dialer; until then tagged
// dials fail with "tagged dial not enabled".
#include <functional>
#include <memory>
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

boost::asio::awaitable<Result<ConnectionPtr>> DialTaggedOutbound(common::Context ctx, common::net::Destination dest,
                                                                 std::string tag);

// Replaces the tagged dialer; meant for start-up, before any dial.
void InstallTaggedDialer(TaggedDialer dialer);
// Installs DialThroughDispatcher, which finds the dispatcher through the engine in the context.
void InstallDispatcherTaggedDialer();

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
