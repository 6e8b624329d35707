#pragma once
// The inbound handler that listens on every port of its range all the time.
#include <memory>
#include <string>
#include <vector>

#include "zerran-core/app/proxyman/inbound/worker.h"
#include "zerran-core/features/inbound/inbound.h"

namespace zerran::core::app::proxyman {
class ReceiverConfig;
}

namespace zerran::app::proxyman::inbound {

class AlwaysOnInboundHandler final : public features::inbound::Handler {
 public:
  // Failures: "not an inbound proxy.", "failed to parse stream config", and the proxy's own.
  static Result<std::shared_ptr<AlwaysOnInboundHandler>> New(const common::Context& ctx, const std::string& tag,
                                                             const core::app::proxyman::ReceiverConfig& receiver,
                                                             const google::protobuf::Message& proxy_config);

  Result<void> Start() override;
  Result<void> Close() override;
  std::string Tag() const override { return tag_; }
  std::shared_ptr<common::Object> GetRandomInboundProxy() override;
  bool ListensOn(const common::net::Destination& dest) const override;
  std::shared_ptr<proxy::Inbound> GetInbound() const { return proxy_; }
  const std::vector<std::shared_ptr<Worker>>& Workers() const { return workers_; }

 private:
  std::string tag_;
  std::shared_ptr<proxy::Inbound> proxy_;
  std::vector<std::shared_ptr<Worker>> workers_;
};

// What every worker of a handler shares: context, stream settings, sniffing, counters, and the
// dispatcher front. Failures: "failed to parse stream config".
Result<WorkerSettings> NewWorkerSettings(const common::Context& ctx, const std::string& tag,
                                         const core::app::proxyman::ReceiverConfig& receiver);

}  // namespace zerran::app::proxyman::inbound
