#pragma once
// The control API: a gRPC server inside the engine, reached through an outbound handler under the
// configured tag, so clients come in through an ordinary inbound and a routing rule.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zerran-core/app/commander/service.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/features/feature.h"
#include "zerran-core/features/outbound/outbound.h"

namespace grpc {
class Server;
}
namespace zerran::core::app::commander {
class Config;
}

namespace zerran::app::commander {

class Listener;
class OutboundHandler;

class Commander final : public features::FeatureInterface<Commander> {
 public:
  // Fails with "not a Service." when a service record makes anything else.
  static Result<std::shared_ptr<Commander>> NewCommander(const common::Context& ctx,
                                                        const core::app::commander::Config& config);
  ~Commander() override;

  // Builds and starts the server, then installs the outbound handler under the tag.
  Result<void> Start() override;
  // Stops the server at once and closes the outbound handler, so later links are interrupted.
  Result<void> Close() override;

 private:
  Commander() = default;
  void StopLocked();

  std::mutex mu_;
  std::string tag_;
  common::Context ctx_;
  std::shared_ptr<features::outbound::Manager> ohm_;
  std::vector<std::shared_ptr<Service>> services_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<Listener> listener_;
  std::shared_ptr<OutboundHandler> handler_;
  std::thread serving_;
};

}  // namespace zerran::app::commander
