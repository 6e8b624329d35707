#pragma once
// A built routing rule: its conditions and where it sends a request.
#include <memory>
#include <string>

#include "zerran-core/app/router/balancer.h"
#include "zerran-core/app/router/condition.h"

namespace zerran::core::app::router {
class RoutingRule;
}

namespace zerran::app::router {

struct Rule {
  std::string tag;                    // the outbound tag, when there is no balancer
  std::shared_ptr<Balancer> balancer;  // may be absent
  ConditionPtr condition;

  bool Apply(const Context& ctx) const { return condition->Apply(ctx); }
  // The balancer's pick (its error as is), else the tag.
  Result<std::string> GetTag() const;
};

// The rule's conditions in their fixed order (domain, user, inbound tag, port, source port,
// network, target IP, source IP, protocol, attributes), all of which must hold. A rule with none
// fails with "this rule has no effective fields" (Warning).
Result<ConditionPtr> BuildCondition(const core::app::router::RoutingRule& rule);

}  // namespace zerran::app::router
