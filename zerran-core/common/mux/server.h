#pragma once
// The server side: a request for the mux destination is not dispatched itself; a worker reads its
// frames and dispatches every session in them as a request of its own.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/transport/link.h"

namespace zerran::features::routing {
class Dispatcher;
}

namespace zerran::common::mux {

// Starts a server worker on the caller's executor, in the gate of `ctx` (the carrying
// connection's), and returns the link the inbound relays the connection through.
boost::asio::awaitable<Result<transport::Link>> ServeMux(Context ctx,
                                                         std::shared_ptr<features::routing::Dispatcher> dispatcher);

}  // namespace zerran::common::mux
