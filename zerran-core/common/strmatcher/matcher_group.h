#pragma once
// The linear group: exact names and domain suffixes in tables of texts, keywords and regular
// expressions tried one by one. Meant for short lists; patterns are kept as given, so a full or
// domain pattern with capital letters never matches a lower-cased input.
#include <cstdint>
#include <memory>
#include <vector>

#include "zerran-core/common/strmatcher/domain_group.h"
#include "zerran-core/common/strmatcher/strmatcher.h"

namespace zerran::common::strmatcher {

class MatcherGroup final : public IndexMatcher {
 public:
  // Ids are 1, 2, 3, ... in call order.
  std::uint32_t Add(std::unique_ptr<Matcher> matcher);
  // The ids of the full patterns equal to the input, then of the domain patterns (longest suffix
  // first), then of the keywords and expressions that match, in the order they were added.
  std::vector<std::uint32_t> Match(std::string_view input) const override;
  bool MatchAny(std::string_view input) const override;
  std::uint32_t Size() const { return count_; }
  // Gives back what growing left unused, once every pattern is in: a list of a hundred thousand
  // names would otherwise keep up to as much again.
  void ShrinkToFit();

 private:
  struct Entry {
    std::unique_ptr<Matcher> matcher;
    std::uint32_t id;
  };

  std::uint32_t count_ = 0;
  FullMatcherGroup full_;
  DomainMatcherGroup domain_;
  std::vector<Entry> others_;
};

}  // namespace zerran::common::strmatcher
