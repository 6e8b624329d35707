/*
 * Reads one name server entry and builds its resolver record. Decode accepts the short text form
 * or the object form and leaves the rules in it unchecked; Build then expands the domain and IP
 * items and fails on the first problem. Prioritized domains and original rules are parallel
 * records, tied together by the size stored with each rule.
 */
#include "zerran-core/infra/conf/dns_server.h"

#include <utility>

#include "zerran-core/common/net/network.pb.h"
#include "zerran-core/infra/conf/dns_common.h"
#include "zerran-core/infra/conf/domain_list.h"
#include "zerran-core/infra/conf/ip_list.h"

namespace zerran::infra::conf {
namespace {

namespace dns = ::zerran::core::app::dns;

// A null value counts as an absent key, as it would in a hand-edited document.
template <typename T>
FieldSpec BindNullable(std::string_view key, std::optional<T>& out) {
  // The lambda holds out by reference, so the spec must not outlive the optional it fills. In
  // Decode both last for the whole DecodeObject call.
  return {key, [&out](const Json& j) -> Result<void> {
            if (j.is_null()) {
              out.reset();
              return {};
            }
            return DecodeValue(j, out);
          }};
}

// Gives the items in brackets with spaces between them, such as "[a b]", or "[]" for none. Build
// uses it for error text only.
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

// The item's domains as prioritized domains, and the item itself as an original rule.
Result<void> AddDomainRule(const common::Context& ctx, const std::string& item, dns::NameServer& out) {
  auto parsed = ParseDomainRule(ctx, item);
  if (!parsed) return unexpected(NewError("invalid domain rule: ", item).Base(std::move(parsed.error())));
  for (const auto& d : *parsed) {
    auto type = ToDomainMatchingType(d.type());
    if (!type) return unexpected(NewError("invalid domain rule: ", item).Base(std::move(type.error())));
    auto* pd = out.add_prioritized_domain();
    pd->set_type(*type);
    pd->set_domain(d.value());
  }
  // Written even when the item expanded to no domains, so rules match items one to one and in
  // order. Sizes 3 and 1 mean that the first three prioritized domains belong to the first rule
  // and the fourth to the second.
  auto* rule = out.add_original_rules();
  rule->set_rule(item);
  rule->set_size(static_cast<std::uint32_t>(parsed->size()));
  return {};
}

}  // namespace

Result<void> Decode(const Json& j, NameServerConfig& out) {
  if (j.is_string()) {
    // The reset comes first, so the text form keeps no port or rules from an earlier value.
    out = NameServerConfig{};
    return Decode(j, out.address.emplace());
  }
  if (j.is_object()) {
    // Filled aside, so out keeps its old value when a key fails to decode.
    NameServerConfig read;
    auto r = DecodeObject(j, "NameServerConfig",
                          {BindNullable("address", read.address), BindNullable("clientIp", read.client_ip),
                           Bind("port", read.port), Bind("skipFallback", read.skip_fallback),
                           Bind("domains", read.domains), BindNullable("expectIps", read.expect_ips)});
    if (r) {
      out = std::move(read);
      return {};
    }
    return unexpected(NewError("failed to parse name server: ", Raw(j)).Base(std::move(r.error())));
  }
  return unexpected(NewError("failed to parse name server: ", Raw(j)));
}

Result<dns::NameServer> NameServerConfig::Build(const common::Context& ctx) const {
  if (!address) return unexpected(NewError("NameServer address is not specified."));
  dns::NameServer out;
  for (const auto& item : domains) {
    if (auto r = AddDomainRule(ctx, item, out); !r) return unexpected(std::move(r.error()));
  }

  const std::vector<std::string> no_ips;
  // An absent list is built like an empty one. no_ips is a named local because ip_items refers to
  // it down to the error text.
  const auto& ip_items = expect_ips ? expect_ips->items : no_ips;
  auto geoips = ToCidrList(ctx, ip_items);
  if (!geoips) return unexpected(NewError("invalid IP rule: ", ListText(ip_items)).Base(std::move(geoips.error())));
  out.mutable_geoip()->Swap(&*geoips);

  if (client_ip) {
    auto ip = ClientIPBytes(*client_ip);
    if (!ip) return unexpected(std::move(ip.error()));
    out.set_client_ip(std::move(*ip));
  }
  out.set_skip_fallback(skip_fallback);

  auto* endpoint = out.mutable_address();
  // The endpoint is stored as UDP for every entry, and a port that was not given stays 0.
  endpoint->set_network(core::common::net::UDP);
  *endpoint->mutable_address() = address->Build();
  endpoint->set_port(port);
  return out;
}

}  // namespace zerran::infra::conf
