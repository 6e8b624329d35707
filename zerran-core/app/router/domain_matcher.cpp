/*
 * Turns a rule's domain records into one matcher group, in a linear or a hashed form. Both
 * builders map each record's kind through MatcherType, add its pattern, and finish the group once
 * all records are in. The first bad record ends the build with an error, and the half-filled group
 * is freed with its unique_ptr.
 */
#include "zerran-core/app/router/domain_matcher.h"

#include <optional>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/app/router/errors.h"
#include "zerran-core/common/strmatcher/matcher_group.h"
#include "zerran-core/common/strmatcher/mph_group.h"

namespace zerran::app::router {
namespace {

namespace sm = common::strmatcher;
namespace pb = ::zerran::core::app::router;

// The record's kinds, by wire value, as matcher kinds.
constexpr sm::Type kMatcherTypes[] = {
    sm::Type::Substr,  // Plain
    sm::Type::Regex,   // Regex
    sm::Type::Domain,  // RootDomain
    sm::Type::Full,    // Full
};

Result<sm::Type> MatcherType(const pb::Domain& d) {
  const int t = d.type();
  // Checked before indexing, since the field may hold a number without a table entry: 4 is
  // refused, as the table ends at 3.
  if (t < 0 || t >= static_cast<int>(std::size(kMatcherTypes))) {
    return unexpected(NewError("unsupported domain type", t));
  }
  return kMatcherTypes[t];
}

}  // namespace

Result<std::unique_ptr<sm::IndexMatcher>> NewDomainMatcher(const DomainList& domains) {
  auto group = std::make_unique<sm::MatcherGroup>();
  for (const auto& d : domains) {
    auto type = MatcherType(d);
    if (!type) return unexpected(std::move(type.error()));
    auto m = sm::New(*type, d.value());
    if (!m) return unexpected(NewError("failed to create domain matcher").Base(std::move(m.error())));
    group->Add(std::move(*m));
  }
  group->ShrinkToFit();
  return group;
}

Result<std::unique_ptr<sm::IndexMatcher>> NewMphDomainMatcher(const DomainList& domains) {
  auto group = std::make_unique<sm::MphMatcherGroup>();
  for (const auto& d : domains) {
    auto type = MatcherType(d);
    if (!type) return unexpected(std::move(type.error()));
    // The id serves only to detect failure; the error goes up unwrapped, unlike in
    // NewDomainMatcher.
    if (auto id = group->AddPattern(d.value(), *type); !id) return unexpected(std::move(id.error()));
  }
  group->Build();
  return group;
}

}  // namespace zerran::app::router
