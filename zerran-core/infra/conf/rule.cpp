/*
 * Turns one routing rule from JSON into a RoutingRule message. ParseRule first decodes the common
 * part to check the type, then decodes the full set of conditions and passes them to
 * BuildFieldRule. Domain and IP entries are expanded by the list parsers, which receive the
 * caller's context, while the other conditions are copied over nearly as written. Errors are
 * wrapped on the way out, so the final message names the stage as well as the cause.
 */
#include "zerran-core/infra/conf/rule.h"

#include <optional>
#include <string>

#include "zerran-core/infra/conf/cfgcommon/shapes.h"
#include "zerran-core/infra/conf/domain_list.h"
#include "zerran-core/common/strings/ascii.h"
#include "zerran-core/infra/conf/ip_list.h"

namespace zerran::infra::conf {
namespace {

namespace router = ::zerran::core::app::router;
using cfgcommon::NetworkList;
using cfgcommon::PortList;
using cfgcommon::StringList;

// What every rule has: its type and target.
struct RouterRule {
  std::string type;
  // Takes precedence over the balancer tag when both are given, and at least one of the two must
  // be non-empty.
  std::string outbound_tag;
  std::string balancer_tag;
  // When empty it is left unset in the message, which lets the caller fill in a default.
  std::string domain_matcher;
};

Result<void> DecodeRouterRule(const Json& j, RouterRule& r) {
  return DecodeObject(j, "RouterRule",
                      {Bind("type", r.type), Bind("outboundTag", r.outbound_tag), Bind("balancerTag", r.balancer_tag),
                       Bind("domainMatcher", r.domain_matcher)});
}

// A rule of type "field": its conditions. Keys not listed (the desktop's "enabled") are ignored.
struct RawFieldRule {
  RouterRule rule;
  // This and the next field are two keys for the same condition, and their entries are joined in
  // the build.
  std::optional<StringList> domain;
  std::optional<StringList> domains;
  std::optional<StringList> ip;
  std::optional<PortList> port;
  std::optional<NetworkList> network;
  // Read from the key "source", not "sourceIP".
  std::optional<StringList> source_ip;
  std::optional<PortList> source_port;
  std::optional<StringList> user;
  std::optional<StringList> inbound_tag;
  std::optional<StringList> protocols;
  std::string attributes;
};

Result<void> DecodeRawFieldRule(const Json& j, RawFieldRule& r) {
  // The same object is decoded twice, once for the common keys and once for the conditions.
  if (auto head = DecodeRouterRule(j, r.rule); !head) return head;
  return DecodeObject(j, "RawFieldRule",
                      {Bind("domain", r.domain), Bind("domains", r.domains), Bind("ip", r.ip), Bind("port", r.port),
                       Bind("network", r.network), Bind("source", r.source_ip), Bind("sourcePort", r.source_port),
                       Bind("user", r.user), Bind("inboundTag", r.inbound_tag), Bind("protocol", r.protocols),
                       Bind("attrs", r.attributes)});
}

// Moves the parsed domains over without copying them: geosite lists can be long.
void Append(geodata::DomainList& to, geodata::DomainList&& from) {
  // The first list is swapped in whole, so a rule with a single domain entry moves no elements one
  // by one.
  if (to.empty()) {
    to.Swap(&from);
    return;
  }
  // ExtractSubrange hands over ownership through raw pointers, so each one has to reach
  // AddAllocated below or it would leak. Reserving first lets the pointer array grow once.
  std::vector<router::Domain*> moved(static_cast<std::size_t>(from.size()));
  from.ExtractSubrange(0, from.size(), moved.data());
  to.Reserve(to.size() + static_cast<int>(moved.size()));
  for (auto* d : moved) to.AddAllocated(d);
}

// An absent list and an empty one have the same effect, with nothing added to the field.
void Copy(const std::optional<StringList>& from, google::protobuf::RepeatedPtrField<std::string>& to) {
  if (!from) return;
  for (const auto& s : from->items) to.Add(std::string(s));
}

Result<router::RoutingRule> BuildFieldRule(const common::Context& ctx, const RawFieldRule& raw) {
  router::RoutingRule rule;
  // With both tags given only the outbound tag is written, and the balancer tag is dropped without
  // an error.
  if (!raw.rule.outbound_tag.empty()) {
    rule.set_tag(raw.rule.outbound_tag);
  } else if (!raw.rule.balancer_tag.empty()) {
    rule.set_balancing_tag(raw.rule.balancer_tag);
  } else {
    return unexpected(NewError("neither outboundTag nor balancerTag is specified in routing rule"));
  }
  if (!raw.rule.domain_matcher.empty()) rule.set_domain_matcher(raw.rule.domain_matcher);

  // Entries of "domain" come before those of "domains". The list holds pointers so that the
  // optionals are not copied.
  for (const auto* list : {&raw.domain, &raw.domains}) {
    if (!*list) continue;
    for (const auto& item : (*list)->items) {
      // One entry can expand into many domains, so its result is appended to what earlier entries
      // gave. The error quotes the entry that failed.
      auto domains = ParseDomainRule(ctx, item);
      if (!domains) return unexpected(NewError("failed to parse domain rule: ", item).Base(std::move(domains.error())));
      Append(*rule.mutable_domain(), std::move(*domains));
    }
  }

  if (raw.ip) {
    // Unlike domains, the IP entries are converted as one list, and the result is swapped into the
    // still empty field without copying.
    auto geoips = ToCidrList(ctx, raw.ip->items);
    if (!geoips) return unexpected(std::move(geoips.error()));
    rule.mutable_geoip()->Swap(&*geoips);
  }
  if (raw.source_ip) {
    auto geoips = ToCidrList(ctx, raw.source_ip->items);
    if (!geoips) return unexpected(std::move(geoips.error()));
    rule.mutable_source_geoip()->Swap(&*geoips);
  }

  if (raw.port) *rule.mutable_port_list() = raw.port->Build();
  if (raw.source_port) *rule.mutable_source_port_list() = raw.source_port->Build();
  if (raw.network) {
    // The cast relies on the decoded network values having the same numbers as the protobuf enum,
    // so the two must be kept in step.
    for (auto n : raw.network->items) rule.add_networks(static_cast<core::common::net::Network>(n));
  }

  Copy(raw.user, *rule.mutable_user_email());
  Copy(raw.inbound_tag, *rule.mutable_inbound_tag());
  Copy(raw.protocols, *rule.mutable_protocol());
  if (!raw.attributes.empty()) rule.set_attributes(raw.attributes);
  return rule;
}

}  // namespace

Result<router::RoutingRule> ParseRule(const common::Context& ctx, const Json& raw) {
  // The type is checked before the conditions are decoded, so a rule of another type is reported
  // as unknown and not as a badly formed field rule.
  RouterRule head;
  if (auto r = DecodeRouterRule(raw, head); !r) return unexpected(NewError("invalid router rule").Base(std::move(r.error())));
  // Case does not matter, so "Field" is accepted. A missing type stays empty and is rejected here.
  if (!common::strings::EqualFold(head.type, "field")) return unexpected(NewError("unknown router rule type: ", head.type));

  RawFieldRule field;
  if (auto r = DecodeRawFieldRule(raw, field); !r) return unexpected(NewError("invalid field rule").Base(std::move(r.error())));
  auto rule = BuildFieldRule(ctx, field);
  // Decoding and building failures share this outer text, and the wrapped error tells them apart,
  // for example by naming the domain entry that failed.
  if (!rule) return unexpected(NewError("invalid field rule").Base(std::move(rule.error())));
  return rule;
}

}  // namespace zerran::infra::conf
