#include "zerran-core/app/router/resolvable_context.h"

#include "zerran-core/app/router/errors.h"

namespace zerran::app::router {
namespace {

namespace dns = features::dns;

// IPv4 only -> the IPv4 lookup, IPv6 only -> the IPv6 lookup, else both. The fake pools never
// answer a routing question: a fake address says nothing about where the name really lives.
Result<std::vector<dns::IP>> Lookup(dns::Client& client, const std::string& domain) {
  auto* with_option = dynamic_cast<dns::ClientWithIPOption*>(&client);
  if (with_option == nullptr) {
    NewError("ctx.dnsClient doesn't implement ClientWithIPOption").AtDebug().WriteToLog();
    return client.LookupIP(domain);
  }
  const dns::IPOption option = with_option->GetIPOption();
  with_option->SetFakeDNSOption(false);
  if (option.IPv4Enable && !option.IPv6Enable) return client.LookupIPv4(domain);
  if (option.IPv6Enable && !option.IPv4Enable) return client.LookupIPv6(domain);
  return client.LookupIP(domain);
}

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

std::vector<common::net::IP> ResolvableContext::GetTargetIPs() const {
  if (auto ips = Inner().GetTargetIPs(); !ips.empty()) return ips;
  if (resolved_ips_) return *resolved_ips_;
  const std::string domain(Inner().GetTargetDomain());
  if (domain.empty()) return {};

  resolved_ips_.emplace();
  auto found = Lookup(*dns_client_, domain);
  if (!found) {
    NewError("resolve ip for ", domain).Base(std::move(found.error())).AtInfo().WriteToLog();
    return {};
  }
  for (const auto& ip : *found) resolved_ips_->push_back(Bytes(ip));
  return *resolved_ips_;
}

}  // namespace zerran::app::router
