#pragma once
// The routing context with its target domain's addresses: IP conditions then see them. Lives for
// one routing decision.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zerran-core/app/router/forwarding_context.h"
#include "zerran-core/features/dns/dns.h"

namespace zerran::app::router {

// The addresses of `domain` for a routing decision: by the client's address families, and never
// from the fake pools (a fake address says nothing about where the name really lives). May block.
Result<std::vector<features::dns::IP>> LookupForRouting(features::dns::Client& client, const std::string& domain);

class ResolvableContext final : public ForwardingContext {
 public:
  // Looks the domain up in place, on first demand (blocking).
  ResolvableContext(const Context& inner, std::shared_ptr<features::dns::Client> dns_client)
      : ForwardingContext(inner), dns_client_(std::move(dns_client)) {}
  // Answers with addresses already looked up; none after a failed lookup.
  ResolvableContext(const Context& inner, std::vector<common::net::IP> resolved)
      : ForwardingContext(inner), resolved_ips_(std::move(resolved)) {}
  // Looks nothing up: IP conditions see no addresses, and LookupWanted() tells whether one asked.
  struct Deferred {};
  ResolvableContext(const Context& inner, Deferred) : ForwardingContext(inner), deferred_(true) {}

  // The wrapped context's target IPs when it has some; otherwise the target domain's addresses,
  // looked up at most once (a failure is logged and gives none, so IP conditions do not match).
  std::vector<common::net::IP> GetTargetIPs() const override;

  // Whether a deferred context was asked for addresses it would have had to look up.
  bool LookupWanted() const { return lookup_wanted_; }

 private:
  std::shared_ptr<features::dns::Client> dns_client_;
  bool deferred_ = false;
  mutable bool lookup_wanted_ = false;
  // Set by the first lookup, failed or not: one decision never asks the resolver twice.
  mutable std::optional<std::vector<common::net::IP>> resolved_ips_;
};

// The looked-up addresses as the routing context's bytes; a failure is logged and gives none.
std::vector<common::net::IP> RoutingIPs(const std::string& domain, Result<std::vector<features::dns::IP>> found);

}  // namespace zerran::app::router
