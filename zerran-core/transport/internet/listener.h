#pragma once
// What listening gives back, and what it calls for each accepted connection.
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/common.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/transport/internet/connection.h"

namespace zerran::transport::internet {

// Serves one accepted connection. It runs as that connection's own coroutine on the connection's
// executor, so it may take as long as the connection lives: the listener never waits for it. The
// context is the listener's with what it knows of this connection; the connection's own context
// grows from it.
using ConnHandler = std::function<boost::asio::awaitable<void>(common::Context, ConnectionPtr)>;

class Listener : public common::Closable {
 public:
  // The address it listens on (a TCP destination with the bound port, or the UNIX path).
  virtual common::net::Destination Addr() const = 0;
  // Stops accepting; connections already handed out live on. Safe from any thread.
  Result<void> Close() override = 0;
};

using ListenerPtr = std::shared_ptr<Listener>;

}  // namespace zerran::transport::internet
