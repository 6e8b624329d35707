#pragma once
// The inbound handler that listens on a few random ports of its range at a time and moves to new
// ones every refresh period; the old workers keep serving for two more periods.
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/app/proxyman/inbound/worker.h"
#include "zerran-core/features/inbound/inbound.h"

namespace zerran::common::task {
class Periodic;
}

namespace zerran::app::proxyman::inbound {

class DynamicInboundHandler final : public features::inbound::Handler,
                                    public std::enable_shared_from_this<DynamicInboundHandler> {
 public:
  static Result<std::shared_ptr<DynamicInboundHandler>> New(const common::Context& ctx, const std::string& tag,
                                                            const core::app::proxyman::ReceiverConfig& receiver,
                                                            const google::protobuf::Message& proxy_config);

  Result<void> Start() override;
  // Stops refreshing and closes the workers, current and retiring.
  Result<void> Close() override;
  std::string Tag() const override { return tag_; }
  std::shared_ptr<common::Object> GetRandomInboundProxy() override;
  bool ListensOn(const common::net::Destination& dest) const override;

  // One refresh: new workers on free random ports replace the current ones.
  Result<void> Refresh();
  std::vector<common::net::Port> CurrentPorts();

 private:
  // A free port of the range, marked in use; 0 when every port is taken.
  common::net::Port AllocatePort();
  void ReleasePorts(const std::vector<std::shared_ptr<Worker>>& workers);

  std::string tag_;
  common::Context ctx_;
  std::unique_ptr<google::protobuf::Message> proxy_config_;
  core::app::proxyman::ReceiverConfig receiver_;
  WorkerSettings settings_;  // what every worker shares; the proxy and port are per worker
  std::uint32_t concurrency_ = 3;
  std::chrono::minutes refresh_{5};

  std::mutex ports_mu_;
  std::set<common::net::Port> ports_in_use_;
  mutable std::shared_mutex worker_mu_;
  std::vector<std::shared_ptr<Worker>> worker_;
  std::vector<std::shared_ptr<Worker>> retiring_;
  std::chrono::steady_clock::time_point last_refresh_;
  std::shared_ptr<common::task::Periodic> task_;
};

}  // namespace zerran::app::proxyman::inbound
