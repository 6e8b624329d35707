#pragma once
// The two directions of a proxied connection, moved side by side under one idle check: each
// direction copies with buf::Copy and reports activity; when one ends the other gets the policy's
// one-way time to finish; nothing moving for the connection-idle time cancels the whole relay.
// Every protocol relays through this, so the idle rules are the same everywhere.
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/signal/timer.h"
#include "zerran-core/common/task/task.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/transport/link.h"

namespace zerran::common::signal::done {
class Instance;
}

namespace zerran::proxy {

// One direction of a relay.
struct Direction {
  std::shared_ptr<common::buf::Reader> from;
  std::shared_ptr<common::buf::Writer> to;
  // Message (under the protocol's origin) that wraps a failure of this direction; null returns
  // the failure as it came.
  const char* failure = nullptr;
  // Close `to` once `from` has ended cleanly, so that the far side sees the end of the stream. A
  // writer that marks the end in band (buf::EndMarkingWriter) is given its mark first either way.
  bool close_when_done = false;
};

// Copies one direction, reporting every read to `timer`; on every way out the timer is set to
// `linger`, the time the other direction has left, and the connection of `connection` stops
// counting toward its thread's load (what is left only lingers). For protocols whose direction
// needs work around the copy (a body codec); Relay::Request and Relay::Response make the plain ones.
common::task::Job CopyDirection(common::errors::Origin origin, Direction direction,
                                std::shared_ptr<common::signal::ActivityTimer> timer, features::policy::Duration linger,
                                common::Context connection = {});

class Relay {
 public:
  // Arms the idle check on `executor` (the connection's): the relay is cancelled once nothing
  // has moved for the connection-idle time. Errors are made under `origin`; the directions run
  // in the gate of `ctx`, the connection's.
  Relay(common::errors::Origin origin, const features::policy::Timeout& timeouts,
        boost::asio::any_io_executor executor, common::Context ctx);
  // Stops the idle check, however the connection ends.
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  const std::shared_ptr<common::signal::ActivityTimer>& Timer() const { return timer_; }
  const features::policy::Timeout& Timeouts() const { return timeouts_; }

  // Client to target: once it ends, the answer has the downlink-only time left.
  common::task::Job Request(Direction direction) const;
  // Target to client: once it ends, the request has the uplink-only time left.
  common::task::Job Response(Direction direction) const;

  // Runs both jobs until both succeed, one fails or the idle check fires. A failure comes back
  // as "connection ends" with the cause.
  boost::asio::awaitable<Result<void>> Run(common::task::Job request, common::task::Job response);
  // The same, and a failure also interrupts both ends of the dispatched link, so the outbound
  // stops as well. A link left empty (the outbound gave its connection back) has nothing to stop.
  boost::asio::awaitable<Result<void>> Run(common::task::Job request, common::task::Job response,
                                           transport::Link link);

 private:
  common::errors::Origin origin_;
  features::policy::Timeout timeouts_;
  common::Context ctx_;
  std::shared_ptr<common::signal::done::Instance> cancel_;
  std::shared_ptr<common::signal::ActivityTimer> timer_;
};

}  // namespace zerran::proxy
