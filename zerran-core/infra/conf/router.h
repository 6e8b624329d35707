#pragma once
// The "routing" section of the document, built into zerran.core.app.router.Config.
#include <optional>
#include <string>
#include <vector>

#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/cfgcommon/shapes.h"
#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::core::app::router {
class BalancingRule;
class Config;
}  // namespace zerran::core::app::router

namespace zerran::infra::conf {

// Lower-cased text -> Config.DomainStrategy value: "alwaysip" (and "always-ip", "always_ip") 1,
// "ipifnonmatch" 2, "ipondemand" 3 with the same spellings, anything else 0 (AsIs).
int DomainStrategyValue(std::string_view text);

struct BalancingStrategy {
  std::string type;
  Json settings;  // read, not used
};
Result<void> Decode(const Json& j, BalancingStrategy& out);

struct BalancingRule {
  std::string tag;
  cfgcommon::StringList selectors;
  BalancingStrategy strategy;
  // Failures: "empty balancer tag", "empty selector list", "unknown balancing strategy: " + type.
  Result<void> Build(core::app::router::BalancingRule& out) const;
};
Result<void> Decode(const Json& j, BalancingRule& out);

// The older form of the section: {"rules": [...], "domainStrategy": "..."}.
struct RouterRulesConfig {
  std::vector<Json> rule_list;
  std::string domain_strategy;
};
Result<void> Decode(const Json& j, RouterRulesConfig& out);

class RouterConfig final : public Buildable {
 public:
  std::optional<std::string> domain_strategy;
  std::vector<Json> rule_list;
  std::vector<BalancingRule> balancers;
  std::string domain_matcher;  // for rules that name none
  std::optional<RouterRulesConfig> settings;

  // A zerran.core.app.router.Config. The geo loader comes from "zerran.conf.geoloader"; the first
  // failing rule or balancer fails the whole build.
  Result<MessagePtr> Build() const override;
  // The same into `out`, which is left as it was on failure.
  Result<void> BuildInto(core::app::router::Config& out) const;
};
Result<void> Decode(const Json& j, RouterConfig& out);

}  // namespace zerran::infra::conf
