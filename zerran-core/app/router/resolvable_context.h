#pragma once
// The routing context with its target domain resolved on first demand: IP conditions then see
// the domain's addresses. Lives for one routing decision.
#include <memory>
#include <optional>
#include <vector>

#include "zerran-core/app/router/forwarding_context.h"
#include "zerran-core/features/dns/dns.h"

namespace zerran::app::router {

class ResolvableContext final : public ForwardingContext {
 public:
  ResolvableContext(const Context& inner, std::shared_ptr<features::dns::Client> dns_client)
      : ForwardingContext(inner), dns_client_(std::move(dns_client)) {}

  // The wrapped context's target IPs when it has some; otherwise the target domain's addresses,
  // looked up at most once (a failure is logged and gives none, so IP conditions do not match).
  std::vector<common::net::IP> GetTargetIPs() const override;

 private:
  std::shared_ptr<features::dns::Client> dns_client_;
  // Set by the first lookup, failed or not: one decision never asks the resolver twice.
  mutable std::optional<std::vector<common::net::IP>> resolved_ips_;
};

}  // namespace zerran::app::router
