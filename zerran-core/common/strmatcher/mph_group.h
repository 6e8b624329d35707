#pragma once
// The hashed group for long lists (geosite lists of tens of thousands of names): exact names and
// domain suffixes in a two-level minimal perfect hash, keywords in an automaton, regular
// expressions tried one by one. One rolling-hash pass over the input answers every exact and
// suffix question with at most one table probe per label. Full and domain patterns are lower-cased
// when added; inputs are expected in lower case.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zerran-core/common/strmatcher/ac_automaton.h"
#include "zerran-core/common/strmatcher/strmatcher.h"

namespace zerran::common::strmatcher {

// Over the text from its last byte to its first: h = h * 16777619 + byte, in 32 bits. Hence
// RollingHash("." + s) == RollingHash(s) * 16777619 + '.'.
std::uint32_t RollingHash(std::string_view text);
inline constexpr std::uint32_t kRollingPrime = 16777619;
// The seeded string hash of the second level.
std::uint64_t MemHash(std::string_view text, std::uint64_t seed);

class MphMatcherGroup final : public IndexMatcher {
 public:
  // Returns the id every match reports (always 1). A bad regular expression gives its error.
  // Only before Build; a type outside the enum is a programming error.
  Result<std::uint32_t> AddPattern(std::string pattern, Type type);
  // Enters the pattern (and for a domain also "." + pattern) as given, without lower-casing.
  void AddFullOrDomainPattern(std::string_view pattern, Type type);
  // Once, after the last AddPattern and before the first Match.
  void Build();

  // {1} on a hit, else empty.
  std::vector<std::uint32_t> Match(std::string_view input) const override;
  bool MatchAny(std::string_view input) const override;

 private:
  struct RegexEntry {
    std::unique_ptr<Matcher> matcher;
    std::uint32_t id;
  };

  bool Lookup(std::uint32_t h, std::string_view s) const;
  // The id of the first pattern that matches.
  std::optional<std::uint32_t> FirstMatch(std::string_view input) const;

  std::unordered_map<std::string, std::uint32_t> rule_map_;  // key text -> rolling hash; building only
  std::vector<std::string> rules_;
  std::vector<std::uint32_t> level0_;
  std::uint32_t level0_mask_ = 0;
  std::vector<std::uint32_t> level1_;
  std::uint32_t level1_mask_ = 0;
  std::unique_ptr<ACAutomaton> ac_;
  std::vector<RegexEntry> other_matchers_;
  std::uint32_t count_ = 1;
  bool built_ = false;
};

}  // namespace zerran::common::strmatcher
