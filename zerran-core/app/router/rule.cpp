/*
 * Builds the matching half of a routing rule from its protobuf form and names the outbound once
 * the rule has matched. BuildCondition walks the rule's fields and adds a matcher to one
 * ConditionChan for each kind that is filled in. The helpers before it make the domain and IP
 * matchers, whose construction can fail, and such an error ends the build. The router builds
 * conditions once at setup, while GetTag runs for each decision that finds a match.
 */
#include "zerran-core/app/router/rule.h"

#include <vector>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/app/router/domain_matcher.h"
#include "zerran-core/app/router/errors.h"
#include "zerran-core/app/router/geoip.h"
#include "zerran-core/common/net/records.h"

namespace zerran::app::router {
namespace {

namespace pb = ::zerran::core::app::router;
namespace net = common::net;

Result<ConditionPtr> DomainCondition(const pb::RoutingRule& rule) {
  // Both names select the same matcher. Another value, or none, takes the general one further
  // down.
  if (rule.domain_matcher() == "mph" || rule.domain_matcher() == "hybrid") {
    auto group = NewMphDomainMatcher(rule.domain());
    if (!group) {
      return unexpected(NewError("failed to build domain condition with MphDomainMatcher").Base(std::move(group.error())));
    }
    NewError("MphDomainMatcher is enabled for ", rule.domain_size(), " domain rule(s)").AtDebug().WriteToLog();
    return NewDomainCondition(std::move(*group));
  }
  auto group = NewDomainMatcher(rule.domain());
  if (!group) return unexpected(NewError("failed to build domain condition").Base(std::move(group.error())));
  return NewDomainCondition(std::move(*group));
}

// Each named list is a matcher of its own (shared by code); otherwise the plain ranges form one.
Result<ConditionPtr> IPCondition(const google::protobuf::RepeatedPtrField<pb::GeoIP>& geoips,
                                 const google::protobuf::RepeatedPtrField<pb::CIDR>& cidrs, bool on_source) {
  std::vector<std::shared_ptr<const GeoIPMatcher>> matchers;
  // The two sources are not merged: with one named list and three plain ranges, the list alone is
  // used and the ranges are ignored.
  if (!geoips.empty()) {
    for (const auto& g : geoips) {
      auto m = SharedGeoIPMatcher(g);
      if (!m) return unexpected(std::move(m.error()));
      matchers.push_back(std::move(*m));
    }
  } else {
    // Wrapping the ranges in a temporary GeoIP lets both forms end up as the same matcher type.
    // This one is built for the rule alone, not taken from the shared ones.
    pb::GeoIP plain;
    *plain.mutable_cidr() = cidrs;
    auto m = GeoIPMatcher::New(plain);
    if (!m) return unexpected(std::move(m.error()));
    matchers.push_back(std::move(*m));
  }
  return std::make_unique<MultiGeoIPMatcher>(std::move(matchers), on_source);
}

std::vector<std::string> Texts(const google::protobuf::RepeatedPtrField<std::string>& list) {
  return {list.begin(), list.end()};
}

}  // namespace

Result<std::string> Rule::GetTag() const {
  // The balancer is asked at decision time, so the same rule can give different outbounds from one
  // request to the next.
  if (balancer) return balancer->PickOutbound();
  return tag;
}

Result<ConditionPtr> BuildCondition(const pb::RoutingRule& rule) {
  auto conds = std::make_unique<ConditionChan>();

  if (!rule.domain().empty()) {
    auto c = DomainCondition(rule);
    if (!c) return unexpected(std::move(c.error()));
    conds->Add(std::move(*c));
  }
  // The matcher itself is generic; the member pointer passed with the texts tells it which context
  // value to compare.
  if (!rule.user_email().empty()) conds->Add(NewExactTextMatcher(Texts(rule.user_email()), &Context::GetUser));
  if (!rule.inbound_tag().empty()) conds->Add(NewExactTextMatcher(Texts(rule.inbound_tag()), &Context::GetInboundTag));

  // The list takes precedence: when both forms are present, the range is not read.
  if (rule.has_port_list()) {
    conds->Add(NewPortMatcher(net::PortListFromProto(rule.port_list()), &Context::GetTargetPort));
  } else if (rule.has_port_range()) {
    conds->Add(NewPortMatcher(net::MemoryPortList{{net::PortRangeFromProto(rule.port_range())}},
                              &Context::GetTargetPort));
  }
  if (rule.has_source_port_list()) {
    conds->Add(NewPortMatcher(net::PortListFromProto(rule.source_port_list()), &Context::GetSourcePort));
  }

  std::vector<net::Network> networks;
  if (!rule.networks().empty()) {
    for (const int n : rule.networks()) networks.push_back(static_cast<net::Network>(n));
  } else if (rule.has_network_list()) {
    for (const int n : rule.network_list().network()) networks.push_back(static_cast<net::Network>(n));
  }
  // Tests which fields are present rather than what was collected, so a network_list that is
  // present but empty still adds a matcher and counts as an effective field.
  if (!rule.networks().empty() || rule.has_network_list()) conds->Add(NewNetworkMatcher(networks));

  if (!rule.geoip().empty() || !rule.cidr().empty()) {
    // The last argument picks the side: false tests the target's addresses, true in the block
    // below tests the source's.
    auto c = IPCondition(rule.geoip(), rule.cidr(), false);
    if (!c) return unexpected(std::move(c.error()));
    conds->Add(std::move(*c));
  }
  if (!rule.source_geoip().empty() || !rule.source_cidr().empty()) {
    auto c = IPCondition(rule.source_geoip(), rule.source_cidr(), true);
    if (!c) return unexpected(std::move(c.error()));
    conds->Add(std::move(*c));
  }

  if (!rule.protocol().empty()) conds->Add(NewProtocolMatcher(Texts(rule.protocol())));

  if (!rule.attributes().empty()) {
    auto expression = AttrExpression::Compile(rule.attributes());
    if (!expression) return unexpected(NewError("attr rule").Base(std::move(expression.error())));
    conds->Add(NewAttributeCondition(std::move(*expression)));
  }

  if (conds->Len() == 0) return unexpected(NewError("this rule has no effective fields").AtWarning());
  return ConditionPtr(std::move(conds));
}

}  // namespace zerran::app::router
