/*
 * Gives routing conditions the IP addresses of a request's target, resolving its domain when the
 * wrapped context has none. GetTargetIPs tries the wrapped context, the stored answer and the
 * deferred flag in turn before it reaches LookupForRouting, and RoutingIPs turns that answer into
 * raw bytes. The asynchronous route decision calls those last two itself and passes the bytes in
 * ready made.
 */
#include "zerran-core/app/router/resolvable_context.h"

#include "zerran-core/app/router/errors.h"

namespace zerran::app::router {
namespace {

namespace dns = features::dns;

common::net::IP Bytes(const dns::IP& ip) {
  if (ip.is_v4()) {
    const auto b = ip.to_v4().to_bytes();
    return {b.begin(), b.end()};
  }
  // A mapped IPv4 answer becomes its 4 bytes, as addresses do everywhere else.
  const auto b = ip.to_v6().to_bytes();
  return common::net::IPAddress(b).IP();
}

}  // namespace

// IPv4 only -> the IPv4 lookup, IPv6 only -> the IPv6 lookup, else both.
Result<std::vector<dns::IP>> LookupForRouting(dns::Client& client, const std::string& domain) {
  auto* with_option = dynamic_cast<dns::ClientWithIPOption*>(&client);
  if (with_option == nullptr) {
    NewError("ctx.dnsClient doesn't implement ClientWithIPOption").AtDebug().WriteToLog();
    return client.LookupIP(domain);
  }
  const dns::IPOption option = with_option->GetIPOption();
  // Has to come before the lookups below, which take no option of their own.
  with_option->SetFakeDNSOption(false);
  if (option.IPv4Enable && !option.IPv6Enable) return client.LookupIPv4(domain);
  if (option.IPv6Enable && !option.IPv4Enable) return client.LookupIPv6(domain);
  return client.LookupIP(domain);
}

std::vector<common::net::IP> RoutingIPs(const std::string& domain, Result<std::vector<dns::IP>> found) {
  std::vector<common::net::IP> ips;
  if (!found) {
    NewError("resolve ip for ", domain).Base(std::move(found.error())).AtInfo().WriteToLog();
    return ips;
  }
  for (const auto& ip : *found) ips.push_back(Bytes(ip));
  return ips;
}

std::vector<common::net::IP> ResolvableContext::GetTargetIPs() const {
  if (auto ips = Inner().GetTargetIPs(); !ips.empty()) return ips;
  // Tests that an answer is present, not that it holds addresses: a context built from an empty
  // list stops here, before the client it was never given.
  if (resolved_ips_) return *resolved_ips_;
  const std::string domain(Inner().GetTargetDomain());
  if (domain.empty()) return {};
  if (deferred_) {
    // Set only after the checks above, so a context that already has IPs, or has no domain, does
    // not ask for a lookup.
    lookup_wanted_ = true;
    return {};
  }
  resolved_ips_ = RoutingIPs(domain, LookupForRouting(*dns_client_, domain));
  return *resolved_ips_;
}

}  // namespace zerran::app::router
