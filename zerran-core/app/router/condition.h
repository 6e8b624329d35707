#pragma once
// Rule conditions: each tests one aspect of a request; a rule holds when all of its conditions do.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/app/router/attr_expression.h"
#include "zerran-core/common/net/network.h"
#include "zerran-core/common/net/port.h"
#include "zerran-core/common/strmatcher/strmatcher.h"
#include "zerran-core/features/routing/context.h"

namespace zerran::app::router {

using features::routing::Context;

class Condition {
 public:
  virtual ~Condition() = default;
  virtual bool Apply(const Context& ctx) const = 0;
};
using ConditionPtr = std::unique_ptr<Condition>;

// All conditions must hold; they are tried in the order added, so cheap ones go first.
class ConditionChan final : public Condition {
 public:
  void Add(ConditionPtr condition) { conditions_.push_back(std::move(condition)); }
  std::size_t Len() const { return conditions_.size(); }
  bool Apply(const Context& ctx) const override;

 private:
  std::vector<ConditionPtr> conditions_;
};

// The target domain, lower-cased, matched by the group; no target domain never matches.
ConditionPtr NewDomainCondition(std::unique_ptr<common::strmatcher::IndexMatcher> group);

// Which text of the request a text condition reads (GetUser, GetInboundTag).
using TextOf = std::string_view (Context::*)() const;
// Equal to one of the non-empty entries; an empty text from the request never matches.
ConditionPtr NewExactTextMatcher(std::span<const std::string> entries, TextOf text_of);
// The request's protocol begins with one of the non-empty entries, so "http" matches "http1".
ConditionPtr NewProtocolMatcher(std::span<const std::string> entries);

// Which port of the request a port condition reads (GetTargetPort, GetSourcePort).
using PortOf = common::net::Port (Context::*)() const;
ConditionPtr NewPortMatcher(common::net::MemoryPortList ports, PortOf port_of);

// A table of flags by network value; values outside it are never flagged.
ConditionPtr NewNetworkMatcher(std::span<const common::net::Network> networks);

// The expression over the request's attributes; a request without attributes never matches, and
// an expression that fails on a request (a missing key read by indexing) is logged and false.
ConditionPtr NewAttributeCondition(AttrExpression expression);

}  // namespace zerran::app::router
