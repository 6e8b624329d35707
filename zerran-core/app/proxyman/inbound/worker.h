#pragma once
// One listening socket of an inbound handler and what every connection it accepts shares.
#include <memory>
#include <optional>
#include <string>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/port.h"
#include "zerran-core/common/session/session.h"
#include "zerran-core/proxy/proxy.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::features::stats {
class Counter;
}
namespace zerran::features::routing {
class Dispatcher;
}

namespace zerran::app::proxyman::inbound {

// What the handler gives each of its workers.
struct WorkerSettings {
  common::Context ctx;
  common::net::Address address;
  common::net::Port port = 0;
  std::shared_ptr<proxy::Inbound> proxy;
  transport::internet::MemoryStreamConfigPtr stream;
  bool recv_orig_dest = false;
  std::string tag;
  std::shared_ptr<features::routing::Dispatcher> dispatcher;  // the handler's front
  std::optional<common::session::SniffingRequest> sniffing;
  std::shared_ptr<features::stats::Counter> uplink_counter;
  std::shared_ptr<features::stats::Counter> downlink_counter;
};

class Worker {
 public:
  virtual ~Worker() = default;
  virtual Result<void> Start() = 0;
  virtual Result<void> Close() = 0;
  virtual common::net::Port Port() const = 0;
  virtual std::shared_ptr<proxy::Inbound> Proxy() const = 0;
  // Whether a TCP connection to `dest` reaches this worker's socket.
  virtual bool ListensOn(const common::net::Destination& /*dest*/) const { return false; }
};

// The content record of a new connection: the sniffing request when the worker has one.
std::shared_ptr<common::session::Content> NewContent(const WorkerSettings& s);

}  // namespace zerran::app::proxyman::inbound
