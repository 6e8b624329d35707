/*
 * Picks one outbound tag per call in two steps: the manager turns the tag prefixes into a
 * candidate list, then the strategy chooses from it. BuildBalancer wires the two together and
 * gives every strategy name but "leastPing" a RandomStrategy. Candidates are selected afresh on
 * each call.
 */
#include "zerran-core/app/router/balancer.h"

#include <random>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/app/router/errors.h"

namespace zerran::app::router {

std::string RandomStrategy::PickOutbound(const std::vector<std::string>& candidates) const {
  if (candidates.empty()) return "";
  // One generator per thread, seeded on first use, lets this const method run on several threads
  // without a lock.
  thread_local std::minstd_rand rng{std::random_device{}()};
  // Both bounds are inclusive: three candidates draw 0 to 2. For an empty list size() - 1 would
  // wrap around, hence the check above.
  return candidates[std::uniform_int_distribution<std::size_t>(0, candidates.size() - 1)(rng)];
}

Result<std::string> Balancer::PickOutbound() const {
  // Selecting by prefix is a skill of some managers (the engine's own has it), not of every one.
  auto* selector = dynamic_cast<features::outbound::HandlerSelector*>(ohm_.get());
  if (selector == nullptr) return unexpected(NewError("outbound.Manager is not a HandlerSelector"));
  const auto tags = selector->Select(selectors_);
  if (tags.empty()) return unexpected(NewError("no available outbounds selected"));
  std::string tag = strategy_->PickOutbound(tags);
  if (tag.empty()) return unexpected(NewError("balancing strategy returns empty tag"));
  return tag;
}

Result<std::shared_ptr<Balancer>> BuildBalancer(const core::app::router::BalancingRule& rule,
                                                std::shared_ptr<features::outbound::Manager> ohm) {
  if (rule.strategy() == "leastPing") {
    return unexpected(NewError("balancer ", rule.tag(),
                               ": the leastPing strategy needs the observatory, which this build does not have"));
  }
  return std::make_shared<Balancer>(std::vector<std::string>(rule.outbound_selector().begin(),
                                                             rule.outbound_selector().end()),
                                    std::make_unique<RandomStrategy>(), std::move(ohm));
}

}  // namespace zerran::app::router
