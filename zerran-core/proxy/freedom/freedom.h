#pragma once
// The direct outbound: connects straight to the session's target (or to the configured override)
// and relays both directions until they finish or the connection idles out.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/features/dns/dns.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/proxy/proxy.h"
#include "zerran-core/transport/internet/dialer.h"

namespace zerran::core::proxy::freedom {
class Config;
}

namespace zerran::proxy::freedom {

// Values of the configuration's domain strategy.
enum class DomainStrategy { AS_IS = 0, USE_IP = 1, USE_IP4 = 2, USE_IP6 = 3 };

class Handler final : public proxy::Outbound {
 public:
  inline static constexpr int kDialAttempts = 5;
  // The wait after the n-th failed dial (from 0) is n times this.
  inline static constexpr auto kDialDelayStep = std::chrono::milliseconds(100);

  // Completes the handler once the engine's policy manager and DNS client exist. Never fails.
  void Init(const core::proxy::freedom::Config& config, std::shared_ptr<features::policy::Manager> policy_manager,
            std::shared_ptr<features::dns::Client> dns);

  // The user level's session policy; a configured timeout replaces the idle timeout at level 0.
  features::policy::Session Policy() const;

  boost::asio::awaitable<Result<void>> Process(common::Context ctx, transport::Link link,
                                               std::shared_ptr<transport::internet::Dialer> dialer) override;
  bool MayGiveConnectionBack() const override { return true; }

 private:
  // The target with the configured override applied (the network never changes).
  common::net::Destination Override(common::net::Destination dest) const;
  // Up to kDialAttempts dials, resolving a domain first unless the strategy is AS_IS.
  boost::asio::awaitable<Result<transport::internet::ConnectionPtr>> DialWithRetry(
      const common::Context& ctx, const common::net::Destination& dest, transport::internet::Dialer& dialer) const;
  // One address of the domain, or none (failures are logged), looked up off the connection's
  // thread because the resolver blocks.
  boost::asio::awaitable<std::optional<common::net::Address>> ResolveIP(
      const common::Context& ctx, const std::string& domain, std::optional<common::net::Address> local) const;

  DomainStrategy domain_strategy_ = DomainStrategy::AS_IS;
  std::uint32_t timeout_ = 0;
  std::uint32_t user_level_ = 0;
  common::net::Address override_address_;  // absent: keep the target's
  common::net::Port override_port_ = 0;    // 0: keep the target's
  std::shared_ptr<features::policy::Manager> policy_manager_;
  std::shared_ptr<features::dns::Client> dns_;
};

// A handler that Init completes when the context's engine has both features.
Result<std::shared_ptr<Handler>> New(const common::Context& ctx, const core::proxy::freedom::Config& config);

}  // namespace zerran::proxy::freedom
