/*
 * Turns a routing configuration into balancers and an ordered rule list, then picks an outbound
 * for each request. New hands a callback to RequireFeatures; Init runs from it and fills the
 * members that the decision path reads, so it has to finish before requests are routed. PickRoute
 * and AsyncPickRoute share Decide and differ in the resolving view they pass: one looks the domain
 * up in place, the other first finds out whether a lookup is needed and then awaits it.
 */
#include "zerran-core/app/router/router.h"

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/app/router/errors.h"
#include "zerran-core/app/router/resolvable_context.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/core/instance.h"

namespace zerran::app::router {
namespace {

namespace pb = ::zerran::core::app::router;

const bool registered = common::RegisterConfig<pb::Config>(
    [](const common::Context& ctx, const pb::Config& c) { return Router::New(ctx, c); });

}  // namespace

Result<std::shared_ptr<Router>> Router::New(const common::Context& ctx, const pb::Config& config) {
  auto r = std::make_shared<Router>();
  // The rules are built when the features exist, which may be after this returns.
  auto wired = core::RequireFeatures(
      ctx, [weak = std::weak_ptr<Router>(r), config = std::make_shared<const pb::Config>(config)](
               std::shared_ptr<features::dns::Client> dns_client,
               std::shared_ptr<features::outbound::Manager> ohm) -> Result<void> {
        auto self = weak.lock();
        // The callback holds the router weakly and so does not keep it alive. If the router is
        // already gone there is nothing to build, and that counts as success.
        if (!self) return {};
        return self->Init(*config, std::move(dns_client), std::move(ohm));
      });
  if (!wired) return unexpected(std::move(wired.error()));
  return r;
}

Result<void> Router::Init(const pb::Config& config, std::shared_ptr<features::dns::Client> dns_client,
                          std::shared_ptr<features::outbound::Manager> ohm) {
  dns_ = std::move(dns_client);
  domain_strategy_ = static_cast<DomainStrategy>(config.domain_strategy());

  // Balancers and rules grow in locals and move into the members at the end, so a rule that fails
  // to build leaves neither member half filled.
  decltype(balancers_) balancers;
  for (const auto& b : config.balancing_rule()) {
    auto balancer = BuildBalancer(b, ohm);
    if (!balancer) return unexpected(std::move(balancer.error()));
    // When two balancers carry the same tag, the later one replaces the earlier.
    balancers[b.tag()] = std::move(*balancer);
  }

  std::vector<Rule> rules;
  rules.reserve(config.rule_size());
  for (const auto& r : config.rule()) {
    auto condition = BuildCondition(r);
    if (!condition) return unexpected(std::move(condition.error()));
    Rule rule{.tag = r.tag(), .balancer = nullptr, .condition = std::move(*condition)};
    if (r.target_tag_case() == pb::RoutingRule::kBalancingTag) {
      auto it = balancers.find(r.balancing_tag());
      if (it == balancers.end()) return unexpected(NewError("balancer ", r.balancing_tag(), " not found"));
      rule.balancer = it->second;
    }
    rules.push_back(std::move(rule));
  }
  balancers_ = std::move(balancers);
  rules_ = std::move(rules);
  return {};
}

// Order decides: the earliest match wins. The result points into rules_ and is valid only while
// that vector stays unchanged.
const Rule* Router::FirstMatch(const Context& ctx) const {
  for (const auto& rule : rules_) {
    if (rule.Apply(ctx)) return &rule;
  }
  return nullptr;
}

Result<std::shared_ptr<features::routing::Route>> Router::Decide(
    const Context& ctx, const std::function<std::shared_ptr<const Context>()>& resolving_view) const {
  const bool skip_dns = ctx.GetSkipDNSResolve();
  std::shared_ptr<const Context> resolvable;
  if (domain_strategy_ == DomainStrategy::IpOnDemand && !skip_dns) resolvable = resolving_view();
  const Rule* rule = FirstMatch(resolvable ? *resolvable : ctx);
  // The second pass starts again from the first rule, since an IP rule that saw no addresses
  // before may match now. A target without a domain has nothing to resolve and skips it.
  if (rule == nullptr && domain_strategy_ == DomainStrategy::IpIfNonMatch && !skip_dns &&
      !ctx.GetTargetDomain().empty()) {
    resolvable = resolving_view();
    rule = FirstMatch(*resolvable);
  }
  if (rule == nullptr) return unexpected(features::routing::ErrNoClue());

  auto tag = rule->GetTag();
  if (!tag) return unexpected(std::move(tag.error()));
  // The route gets shared ownership of the resolving view next to the reference, which keeps that
  // view alive after this returns. When nothing was resolved the pointer is null and the view is
  // the caller's context.
  const Context& view = resolvable ? *resolvable : ctx;
  return std::make_shared<Route>(resolvable, view, std::move(*tag));
}

Result<std::shared_ptr<features::routing::Route>> Router::PickRoute(const Context& ctx) {
  return Decide(ctx, [&] { return std::make_shared<ResolvableContext>(ctx, dns_); });
}

boost::asio::awaitable<Result<std::shared_ptr<features::routing::Route>>> Router::AsyncPickRoute(
    std::shared_ptr<const Context> ctx) {
  // Decide without looking anything up. When no IP condition asked for the target's addresses,
  // that is the decision; otherwise the lookup runs off this thread and the rules run again with
  // its answer, which gives what one blocking pass would have given.
  std::shared_ptr<ResolvableContext> deferred;
  auto first = Decide(*ctx, [&] {
    deferred = std::make_shared<ResolvableContext>(*ctx, ResolvableContext::Deferred{});
    return deferred;
  });
  // Even a match is dropped once addresses were asked for. Say rule 1 tests IPs and rule 2 the
  // domain: under IpOnDemand the deferred pass shows rule 1 no addresses and settles on rule 2,
  // yet the real addresses might satisfy rule 1.
  if (!deferred || !deferred->LookupWanted()) co_return first;

  std::string domain(ctx->GetTargetDomain());
  auto lookup = [dns = dns_, domain] { return LookupForRouting(*dns, domain); };
  auto found = co_await features::dns::RunOffEngineThreads(std::move(lookup));
  auto ips = RoutingIPs(domain, std::move(found));
  co_return Decide(*ctx, [&] { return std::make_shared<ResolvableContext>(*ctx, ips); });
}

}  // namespace zerran::app::router
