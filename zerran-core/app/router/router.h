#pragma once
// The engine's router: the first rule whose conditions all hold names the outbound for a request;
// under IpIfNonMatch a complete miss is retried with the target domain resolved.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zerran-core/app/router/forwarding_context.h"
#include "zerran-core/app/router/rule.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/features/dns/dns.h"
#include "zerran-core/features/outbound/outbound.h"
#include "zerran-core/features/routing/router.h"

namespace zerran::core::app::router {
class Config;
}

namespace zerran::app::router {

// Mirrors Config.DomainStrategy.
enum class DomainStrategy { AsIs = 0, UseIp = 1, IpIfNonMatch = 2, IpOnDemand = 3 };

// The decision, and the view of the request it was made on (the resolving view when the target
// domain was resolved). The view answers while the context given to PickRoute lives.
class Route final : public features::routing::Route, public ForwardingContext {
 public:
  Route(std::shared_ptr<const Context> owned_view, const Context& view, std::string outbound_tag)
      : ForwardingContext(view), owned_view_(std::move(owned_view)), outbound_tag_(std::move(outbound_tag)) {}

  std::string GetOutboundTag() const override { return outbound_tag_; }
  std::vector<std::string> GetOutboundGroupTags() const override { return {}; }

 private:
  std::shared_ptr<const Context> owned_view_;
  std::string outbound_tag_;
};

class Router final : public features::PassiveFeature<features::routing::Router> {
 public:
  // The router of a configuration; its rules are built once the engine has a DNS client and an
  // outbound manager, and a build failure fails the engine's creation.
  static Result<std::shared_ptr<Router>> New(const common::Context& ctx, const core::app::router::Config& config);

  // Builds the balancers, then the rules, in configuration order. Fails with the first rule's
  // error, or "balancer " + tag + " not found" for a rule naming an unknown balancer.
  Result<void> Init(const core::app::router::Config& config, std::shared_ptr<features::dns::Client> dns_client,
                    std::shared_ptr<features::outbound::Manager> ohm);

  // The first matching rule's outbound; ErrNoClue when none matches. Read-only: safe from any
  // thread once built. May block on name resolution under IpIfNonMatch and IpOnDemand.
  Result<std::shared_ptr<features::routing::Route>> PickRoute(const Context& ctx) override;
  // The same decision; the name lookup it needs, if any, runs on the resolver threads.
  boost::asio::awaitable<Result<std::shared_ptr<features::routing::Route>>> AsyncPickRoute(
      std::shared_ptr<const Context> ctx) override;

 private:
  const Rule* FirstMatch(const Context& ctx) const;
  // One pass over the rules; `resolving_view` makes the view with the target's addresses when
  // the domain strategy asks for them.
  Result<std::shared_ptr<features::routing::Route>> Decide(
      const Context& ctx, const std::function<std::shared_ptr<const Context>()>& resolving_view) const;

  DomainStrategy domain_strategy_ = DomainStrategy::AsIs;
  std::vector<Rule> rules_;
  std::map<std::string, std::shared_ptr<Balancer>, std::less<>> balancers_;
  std::shared_ptr<features::dns::Client> dns_;
};

}  // namespace zerran::app::router
