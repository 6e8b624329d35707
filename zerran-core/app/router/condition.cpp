/*
 * Tests a request against the parts of a routing rule: domain, text, port, network and attributes.
 * Callers get the matchers through the New functions as ConditionPtr and can join them in a
 * ConditionChan, which asks each in turn until one says no. Matchers are filled in their
 * constructors and Apply changes none of their members. Where the request lacks the domain, text
 * or attributes asked for, the answer is false.
 */
#include "zerran-core/app/router/condition.h"

#include <algorithm>
#include <cctype>

#include "zerran-core/app/router/errors.h"

namespace zerran::app::router {
namespace {

class DomainCondition final : public Condition {
 public:
  explicit DomainCondition(std::unique_ptr<common::strmatcher::IndexMatcher> group) : group_(std::move(group)) {}

  bool Apply(const Context& ctx) const override {
    const std::string_view domain = ctx.GetTargetDomain();
    if (domain.empty()) return false;
    // Names nearly always arrive in lower case already; copy only when one does not.
    if (std::ranges::none_of(domain, [](char c) { return c >= 'A' && c <= 'Z'; })) return group_->MatchAny(domain);
    std::string lower(domain);
    // tolower is undefined for negative values other than EOF, so bytes above 127 go through
    // unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return group_->MatchAny(lower);
  }

 private:
  std::unique_ptr<common::strmatcher::IndexMatcher> group_;
};

// Empty entries must go: every text starts with "", so under HasPrefix one would match any
// non-empty protocol.
std::vector<std::string> NonEmpty(std::span<const std::string> entries) {
  std::vector<std::string> kept;
  for (const auto& e : entries) {
    if (!e.empty()) kept.push_back(e);
  }
  return kept;
}

// Compares the request's text with every entry by `accept`.
template <bool (*accept)(std::string_view text, std::string_view entry)>
class TextMatcher final : public Condition {
 public:
  TextMatcher(std::span<const std::string> entries, TextOf text_of) : entries_(NonEmpty(entries)), text_of_(text_of) {}

  bool Apply(const Context& ctx) const override {
    // The member pointer still dispatches virtually, so a context that overrides the getter gives
    // its own answer.
    const std::string_view text = (ctx.*text_of_)();
    if (text.empty()) return false;
    return std::ranges::any_of(entries_, [text](const std::string& e) { return accept(text, e); });
  }

 private:
  std::vector<std::string> entries_;
  TextOf text_of_;
};

bool Equal(std::string_view text, std::string_view entry) { return text == entry; }
bool HasPrefix(std::string_view text, std::string_view entry) { return text.starts_with(entry); }

class PortMatcher final : public Condition {
 public:
  PortMatcher(common::net::MemoryPortList ports, PortOf port_of) : ports_(std::move(ports)), port_of_(port_of) {}
  bool Apply(const Context& ctx) const override { return ports_.Contains((ctx.*port_of_)()); }

 private:
  common::net::MemoryPortList ports_;
  PortOf port_of_;
};

class NetworkMatcher final : public Condition {
 public:
  explicit NetworkMatcher(std::span<const common::net::Network> networks) {
    for (const auto n : networks) {
      const auto i = static_cast<std::size_t>(n);
      // A value of 8 or more is dropped here and answered false in Apply, so neither side indexes
      // past the table.
      if (i < flags_.size()) flags_[i] = true;
    }
  }
  bool Apply(const Context& ctx) const override {
    const auto i = static_cast<std::size_t>(ctx.GetNetwork());
    return i < flags_.size() && flags_[i];
  }

 private:
  std::array<bool, 8> flags_{};
};

class AttributeMatcher final : public Condition {
 public:
  explicit AttributeMatcher(AttrExpression expression) : expression_(std::move(expression)) {}

  bool Apply(const Context& ctx) const override {
    const auto* attrs = ctx.GetAttributes();
    if (attrs == nullptr) return false;
    auto satisfied = expression_.Evaluate(*attrs);
    // A failure and a false result look the same to the caller; only the log entry, with the
    // evaluator's error beneath it, tells them apart.
    if (!satisfied) {
      NewError("attr matcher").Base(std::move(satisfied.error())).AtInfo().WriteToLog();
      return false;
    }
    return *satisfied;
  }

 private:
  AttrExpression expression_;
};

}  // namespace

// all_of stops at the first false, so later conditions are not run. An empty chain returns true
// and so matches every request; Len lets a builder check for that.
bool ConditionChan::Apply(const Context& ctx) const {
  return std::ranges::all_of(conditions_, [&ctx](const ConditionPtr& c) { return c->Apply(ctx); });
}

ConditionPtr NewDomainCondition(std::unique_ptr<common::strmatcher::IndexMatcher> group) {
  return std::make_unique<DomainCondition>(std::move(group));
}

ConditionPtr NewExactTextMatcher(std::span<const std::string> entries, TextOf text_of) {
  return std::make_unique<TextMatcher<Equal>>(entries, text_of);
}

ConditionPtr NewProtocolMatcher(std::span<const std::string> entries) {
  return std::make_unique<TextMatcher<HasPrefix>>(entries, &Context::GetProtocol);
}

ConditionPtr NewPortMatcher(common::net::MemoryPortList ports, PortOf port_of) {
  return std::make_unique<PortMatcher>(std::move(ports), port_of);
}

ConditionPtr NewNetworkMatcher(std::span<const common::net::Network> networks) {
  return std::make_unique<NetworkMatcher>(networks);
}

ConditionPtr NewAttributeCondition(AttrExpression expression) {
  return std::make_unique<AttributeMatcher>(std::move(expression));
}

}  // namespace zerran::app::router
