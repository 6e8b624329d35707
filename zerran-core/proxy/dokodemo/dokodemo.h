#pragma once
// The dokodemo-door inbound: forwards every accepted connection, unchanged, to one fixed
// destination (or to the connection's original destination when following redirects).
#include <memory>
#include <vector>

#include "zerran-core/common/net/address.h"
#include "zerran-core/common/session/session.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/proxy/proxy.h"

namespace zerran::core::proxy::dokodemo {
class Config;
}

namespace zerran::proxy::dokodemo {

class Door final : public Inbound {
 public:
  // Fails with "no network specified" when the settings name no network.
  static Result<std::shared_ptr<Door>> New(const common::Context& ctx, const core::proxy::dokodemo::Config& config);

  std::vector<common::net::Network> Network() const override { return networks_; }
  boost::asio::awaitable<Result<void>> Process(common::Context ctx, common::net::Network network,
                                               transport::internet::ConnectionPtr conn,
                                               std::shared_ptr<features::routing::Dispatcher> dispatcher) override;

 private:
  // The level's policy, with the settings' timeout as the idle timeout at level 0.
  features::policy::Session Policy() const;

  common::net::Address address_;
  common::net::Port port_ = 0;
  std::vector<common::net::Network> networks_;
  std::chrono::seconds timeout_{0};
  bool follow_redirect_ = false;
  std::uint32_t user_level_ = 0;
  std::shared_ptr<features::policy::Manager> policy_manager_;
  std::shared_ptr<common::session::Sockopt> sockopt_;
};

}  // namespace zerran::proxy::dokodemo
