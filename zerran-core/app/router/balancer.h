#pragma once
// Balancers: a rule may name a group of outbounds (selected by tag prefix) instead of one; the
// balancer's strategy picks one of them per request.
#include <memory>
#include <string>
#include <vector>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/features/outbound/outbound.h"

namespace zerran::core::app::router {
class BalancingRule;
}

namespace zerran::app::router {

class BalancingStrategy {
 public:
  virtual ~BalancingStrategy() = default;
  // One of the candidates (never empty), or "" when none will do.
  virtual std::string PickOutbound(const std::vector<std::string>& candidates) const = 0;
};

// Uniform choice among the candidates.
class RandomStrategy final : public BalancingStrategy {
 public:
  std::string PickOutbound(const std::vector<std::string>& candidates) const override;
};

class Balancer {
 public:
  Balancer(std::vector<std::string> selectors, std::unique_ptr<BalancingStrategy> strategy,
           std::shared_ptr<features::outbound::Manager> ohm)
      : selectors_(std::move(selectors)), strategy_(std::move(strategy)), ohm_(std::move(ohm)) {}

  // Fails with "outbound.Manager is not a HandlerSelector" when the manager cannot select by
  // prefix, "no available outbounds selected" when no tag begins with a selector, and "balancing
  // strategy returns empty tag" when the strategy picks nothing.
  Result<std::string> PickOutbound() const;

 private:
  std::vector<std::string> selectors_;
  std::unique_ptr<BalancingStrategy> strategy_;
  std::shared_ptr<features::outbound::Manager> ohm_;
};

// The "leastPing" strategy needs the observatory, which this engine does not have: such a
// balancer fails to build rather than silently picking at random.
Result<std::shared_ptr<Balancer>> BuildBalancer(const core::app::router::BalancingRule& rule,
                                                std::shared_ptr<features::outbound::Manager> ohm);

}  // namespace zerran::app::router
