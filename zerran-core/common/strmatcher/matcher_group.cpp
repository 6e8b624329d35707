/*
 * Sorts patterns by type into two hashed tables and one scanned list, numbers them from one shared
 * count, and joins the answers of all three.
 */
#include "zerran-core/common/strmatcher/matcher_group.h"

#include <algorithm>

namespace zerran::common::strmatcher {

std::uint32_t MatcherGroup::Add(std::unique_ptr<Matcher> matcher) {
  const std::uint32_t id = ++count_;
  switch (matcher->GetType()) {
    case Type::Full:
      // The table copies the text, so the matcher itself is freed when Add returns; only others_
      // keeps its matchers.
      full_.Add(matcher->Pattern(), id);
      break;
    case Type::Domain:
      domain_.Add(matcher->Pattern(), id);
      break;
    default:
      others_.push_back({std::move(matcher), id});
      break;
  }
  return id;
}

void MatcherGroup::ShrinkToFit() {
  full_.ShrinkToFit();
  domain_.ShrinkToFit();
  others_.shrink_to_fit();
}

std::vector<std::uint32_t> MatcherGroup::Match(std::string_view input) const {
  // Ids come out by group, not by number: a keyword added first and a full name added second give
  // 2, 1.
  std::vector<std::uint32_t> ids = full_.Match(input);
  const auto domains = domain_.Match(input);
  ids.insert(ids.end(), domains.begin(), domains.end());
  for (const auto& e : others_) {
    if (e.matcher->Match(input)) ids.push_back(e.id);
  }
  return ids;
}

bool MatcherGroup::MatchAny(std::string_view input) const {
  // The table lookups come first, so a hit there saves the scan.
  return full_.Contains(input) || domain_.MatchAny(input) ||
         std::ranges::any_of(others_, [input](const Entry& e) { return e.matcher->Match(input); });
}

}  // namespace zerran::common::strmatcher
