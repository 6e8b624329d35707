/*
 * Decodes the routing section and builds it into the router's protobuf configuration. Rules stay
 * raw JSON while decoding, since parsing them needs a geodata environment that is set up only
 * during the build. BuildInto settles the domain strategy, parses the rules, adds the balancers
 * and publishes the result in one last step. The older nested settings object supplies further
 * rules and a fallback strategy. Build is a wrapper that returns the same configuration as a
 * generic message.
 */
#include "zerran-core/infra/conf/router.h"

#include <algorithm>
#include <array>
#include <utility>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/infra/conf/geodata/environment.h"
#include "zerran-core/common/strings/ascii.h"
#include "zerran-core/infra/conf/rule.h"

namespace zerran::infra::conf {
namespace {

namespace router = ::zerran::core::app::router;

// The array size is part of the type, so adding a spelling means raising the count. Names must be
// lower case to be found.
constexpr std::array<std::pair<std::string_view, router::Config::DomainStrategy>, 9> kDomainStrategies{{
    {"alwaysip", router::Config::UseIp},
    {"always-ip", router::Config::UseIp},
    {"always_ip", router::Config::UseIp},
    {"ipifnonmatch", router::Config::IpIfNonMatch},
    {"ip-if-non-match", router::Config::IpIfNonMatch},
    {"ip_if_non_match", router::Config::IpIfNonMatch},
    {"ipondemand", router::Config::IpOnDemand},
    {"ip-on-demand", router::Config::IpOnDemand},
    {"ip_on_demand", router::Config::IpOnDemand},
}};

// Strategy names as written in the document (lower-cased) -> as the router knows them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kBalancingStrategies{{
    {"", "random"},
    {"random", "random"},
    {"leastping", "leastPing"},
}};

}  // namespace

// Unknown text is not an error: "IPOnDemand" is lower-cased and found, while a misspelt word
// quietly gives AsIs.
int DomainStrategyValue(std::string_view text) {
  const std::string lower = common::strings::ToLower(text);
  for (const auto& [name, value] : kDomainStrategies) {
    if (lower == name) return value;
  }
  return router::Config::AsIs;
}

Result<void> Decode(const Json& j, BalancingStrategy& out) {
  return DecodeObject(j, "StrategyConfig", {Bind("type", out.type), Bind("settings", out.settings)});
}

Result<void> Decode(const Json& j, BalancingRule& out) {
  return DecodeObject(j, "BalancingRule",
                      {Bind("tag", out.tag), Bind("selector", out.selectors), Bind("strategy", out.strategy)});
}

// The checks come before the first write, so a failed call leaves the output message unchanged.
Result<void> BalancingRule::Build(router::BalancingRule& out) const {
  if (tag.empty()) return unexpected(NewError("empty balancer tag"));
  if (selectors.items.empty()) return unexpected(NewError("empty selector list"));
  const std::string type = common::strings::ToLower(strategy.type);
  const auto* known = std::find_if(kBalancingStrategies.begin(), kBalancingStrategies.end(),
                                   [&](const auto& s) { return s.first == type; });
  // An empty type is in the table and means random. The error quotes the type as written, not its
  // lower-cased form.
  if (known == kBalancingStrategies.end()) return unexpected(NewError("unknown balancing strategy: ", strategy.type));
  out.set_tag(tag);
  for (const auto& s : selectors.items) out.add_outbound_selector(s);
  // Stores the router's own spelling, so "LEASTPING" is written as "leastPing".
  out.set_strategy(std::string(known->second));
  return {};
}

Result<void> Decode(const Json& j, RouterRulesConfig& out) {
  return DecodeObject(j, "RouterRulesConfig",
                      {Bind("rules", out.rule_list), Bind("domainStrategy", out.domain_strategy)});
}

Result<void> Decode(const Json& j, RouterConfig& out) {
  return DecodeObject(j, "RouterConfig",
                      {Bind("domainStrategy", out.domain_strategy), Bind("rules", out.rule_list),
                       Bind("balancers", out.balancers), Bind("domainMatcher", out.domain_matcher),
                       Bind("settings", out.settings)});
}

Result<void> RouterConfig::BuildInto(router::Config& result) const {
  router::Config out;
  std::string strategy;
  // Presence decides, not content: an empty top-level strategy still hides the one in settings and
  // gives AsIs.
  if (domain_strategy) {
    strategy = *domain_strategy;
  } else if (settings) {
    strategy = settings->domain_strategy;
  }
  out.set_domain_strategy(static_cast<router::Config::DomainStrategy>(DomainStrategyValue(strategy)));

  // One environment is created per build and shared through the context by all rules. Failing to
  // create it fails the build even when there are no rules.
  auto env = geodata::NewLoadingEnvironment();
  if (!env) return unexpected(std::move(env.error()));
  const common::Context ctx = geodata::WithLoadingEnvironment(common::Context{}, std::move(*env));

  // Holds pointers rather than copies of the JSON. They stay valid because both rule lists belong
  // to this const object and outlive the loop.
  std::vector<const Json*> raw_rules;
  for (const auto& r : rule_list) raw_rules.push_back(&r);
  if (settings) {
    // Top-level rules come first and the older ones follow, so the built list keeps that order.
    for (const auto& r : settings->rule_list) raw_rules.push_back(&r);
  }
  for (const Json* raw : raw_rules) {
    auto rule = ParseRule(ctx, *raw);
    if (!rule) return unexpected(std::move(rule.error()));
    // The section's matcher is only a default, and a rule that names its own keeps it.
    if (rule->domain_matcher().empty()) rule->set_domain_matcher(domain_matcher);
    *out.add_rule() = std::move(*rule);
  }

  for (const auto& b : balancers) {
    // The entry is added before it is built. A failure leaves an empty balancer in the local
    // message, which is then discarded.
    if (auto r = b.Build(*out.add_balancing_rule()); !r) return r;
  }
  // Swapping last is what keeps the caller's message intact on failure. On success its earlier
  // contents are replaced, not merged.
  result.Swap(&out);
  return {};
}

Result<MessagePtr> RouterConfig::Build() const {
  auto config = std::make_unique<router::Config>();
  if (auto r = BuildInto(*config); !r) return unexpected(std::move(r.error()));
  return MessagePtr(std::move(config));
}

}  // namespace zerran::infra::conf
