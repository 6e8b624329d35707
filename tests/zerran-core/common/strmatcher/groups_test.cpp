// The linear group (with its tables of exact names and domain suffixes) and the hashed group with
// its keyword automaton.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "zerran-core/common/strmatcher/ac_automaton.h"
#include "zerran-core/common/strmatcher/matcher_group.h"
#include "zerran-core/common/strmatcher/mph_group.h"

namespace zerran::common::strmatcher {
namespace {

using Ids = std::vector<std::uint32_t>;

// Meant for patterns known to be valid. Ownership of the matcher goes to the caller, which usually
// passes it on to a group.
std::unique_ptr<Matcher> Must(Type type, const std::string& pattern) {
  auto m = New(type, pattern);
  EXPECT_TRUE(m) << pattern;
  return std::move(*m);
}

// Ids start at 1 and follow the order of the Add calls across all kinds, but Match lists them by
// kind: full names, then domain suffixes from longest to shortest, then the rest.
TEST(MatcherGroup, IdsInKindOrderThenLongestSuffixFirst) {
  MatcherGroup g;
  EXPECT_EQ(g.Add(Must(Type::Full, "a.cd")), 1u);
  EXPECT_EQ(g.Add(Must(Type::Domain, "cd")), 2u);
  EXPECT_EQ(g.Add(Must(Type::Domain, "a.cd")), 3u);
  EXPECT_EQ(g.Add(Must(Type::Substr, "a")), 4u);
  EXPECT_EQ(g.Size(), 4u);

  // For "x.a.cd" the full name does not fit, the suffixes "a.cd" (3) and "cd" (2) do, and the
  // substring "a" (4) comes last. In "cd.a" the "cd" is not at the end, which leaves only the
  // substring.
  const std::pair<const char*, Ids> cases[] = {
      {"a.cd", {1, 3, 2, 4}},
      {"x.a.cd", {3, 2, 4}},
      {"b.cd", {2}},
      {"xa.cd", {2, 4}},  // "a.cd" only on a label boundary
      {"cd.a", {4}},
      {"", {}},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(g.Match(input), want) << input;
    EXPECT_EQ(g.MatchAny(input), !want.empty()) << input;
  }
}

TEST(MatcherGroup, SamePatternTwiceGivesBothIdsInOrder) {
  MatcherGroup g;
  g.Add(Must(Type::Domain, "ex.com"));
  g.Add(Must(Type::Full, "ex.com"));
  g.Add(Must(Type::Domain, "ex.com"));
  g.Add(Must(Type::Regex, "^ex"));
  // The full name was added second but is listed first, so the result is not in ascending order.
  // The equal domain patterns keep their order of adding, and the expression comes last.
  EXPECT_EQ(g.Match("ex.com"), (Ids{2, 1, 3, 4}));
  EXPECT_EQ(g.Match("www.ex.com"), (Ids{1, 3}));
}

// This group compares patterns as they were given. MphMatcherGroup differs: it lowers the case
// when a pattern is added.
TEST(MatcherGroup, CapitalPatternsNeverMatchLowerCaseInput) {
  MatcherGroup g;
  g.Add(Must(Type::Domain, "Ex.com"));
  g.Add(Must(Type::Full, "FULL.com"));
  EXPECT_FALSE(g.MatchAny("ex.com"));
  EXPECT_FALSE(g.MatchAny("www.ex.com"));
  EXPECT_FALSE(g.MatchAny("full.com"));
}

TEST(DomainMatcherGroup, EmptyLabelsAreLabels) {
  DomainMatcherGroup g;
  // A final dot ends the name with an empty label, so "cd." and "cd" are separate patterns and
  // neither answers for the other.
  g.Add("cd.", 1);
  g.Add("cd", 2);
  EXPECT_EQ(g.Match("a.cd."), (Ids{1}));
  EXPECT_EQ(g.Match("a.cd"), (Ids{2}));
  EXPECT_EQ(g.Match("."), (Ids{}));
  EXPECT_TRUE(g.Match("").empty());
}

TEST(FullMatcherGroup, ExactOnly) {
  FullMatcherGroup g;
  // The caller chooses the ids here, and a repeated name collects them all in the order they were
  // added.
  g.Add("ab.cd", 7);
  g.Add("ab.cd", 9);
  EXPECT_EQ(g.Match("ab.cd"), (Ids{7, 9}));
  EXPECT_TRUE(g.Match("x.ab.cd").empty());
}

TEST(RollingHash, DotPrefixExtendsTheHash) {
  for (const char* s : {"", "a", "example.com", "x.y.z"}) {
    // The hash runs from the last byte to the first, so putting a byte in front costs one
    // multiplication and one addition. A suffix can thus be extended to the left without hashing
    // it again, and the empty string follows the same rule.
    EXPECT_EQ(RollingHash(std::string(".") + s), RollingHash(s) * kRollingPrime + '.') << s;
  }
  // From the last byte to the first: "ab" is 'b' * P + 'a'.
  EXPECT_EQ(RollingHash("ab"), std::uint32_t{'b'} * kRollingPrime + 'a');
}

MphMatcherGroup BuildMph(std::initializer_list<std::pair<Type, const char*>> patterns) {
  MphMatcherGroup g;
  for (const auto& [type, p] : patterns) EXPECT_TRUE(g.AddPattern(p, type));
  // Build comes after the last AddPattern and before the first match, as it prepares the lookup
  // tables from the patterns collected so far.
  g.Build();
  return g;
}

TEST(MphMatcherGroup, KindsAndCase) {
  auto g = BuildMph({{Type::Domain, "Ab.CD"},
                     {Type::Full, "full.example"},
                     {Type::Substr, "KeyWord"},
                     {Type::Regex, "^re[0-9]+\\.net$"}});
  const std::pair<const char*, bool> cases[] = {
      {"ab.cd", true},         // lower-cased when added
      {"x.ab.cd", true},
      {"xab.cd", false},
      {"ab.cd.ef", false},
      {"full.example", true},
      {"a.full.example", false},
      {"my-keyword.org", true},
      {"re42.net", true},
      {"are42.net", false},
      {"", false},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(g.MatchAny(input), want) << input;
    // A hit gives the single id 1 whichever pattern matched, so this group tells whether a name
    // matches but not by which rule.
    EXPECT_EQ(g.Match(input), want ? Ids{1} : Ids{}) << input;
  }
}

TEST(MphMatcherGroup, WithoutExactOrDomainPatterns) {
  auto g = BuildMph({{Type::Substr, "ads"}, {Type::Regex, "^x"}});
  EXPECT_TRUE(g.MatchAny("ads.example"));
  EXPECT_TRUE(g.MatchAny("xyz.example"));
  EXPECT_FALSE(g.MatchAny("example.com"));
  EXPECT_FALSE(g.MatchAny("empty___"));  // no placeholder key answers

  // Building with no patterns must work too, and the result matches nothing, not even the empty
  // name.
  auto empty = BuildMph({});
  EXPECT_FALSE(empty.MatchAny("a.b"));
  EXPECT_FALSE(empty.MatchAny(""));
}

TEST(MphMatcherGroup, BadExpression) {
  MphMatcherGroup g;
  // The unclosed bracket is reported by AddPattern itself, before any Build.
  EXPECT_FALSE(g.AddPattern("(x", Type::Regex));
}

TEST(ACAutomaton, KeywordsAnywhereWithoutCase) {
  ACAutomaton ac;
  // "y" lies inside "xyz", so the automaton must report a short keyword even while it is partway
  // through a longer one. "Bc" is found in both "abcd" and "ABCD", so neither the keyword's case
  // nor the input's counts.
  for (const char* k : {"xyz", "y", "Bc", "a-1"}) ac.Add(k);
  ac.Build();
  const std::pair<const char*, bool> cases[] = {
      {"ayz", true},    // "y", found while following "xyz"
      {"abcd", true},   // "bc" in any case
      {"ABCD", true},
      {"a-1.com", true},
      {"a_1.com", false},  // '_' and '-' are different symbols
      {"qqq", false},
      {"", false},
      {"\xc3\xbc\xff", false},  // bytes from 127 up do not break the walk
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(ac.Match(input), want) << input;
}

TEST(ACAutomaton, UnlistedBytesShareTheSymbolOfA) {
  // Bytes without a symbol of their own fall back to that of 'a', so the walk cannot tell '@' from
  // 'a', but a byte like 0xff still has a valid index.
  EXPECT_EQ(ACAutomaton::SymbolOf('@'), ACAutomaton::SymbolOf('a'));
  EXPECT_EQ(ACAutomaton::SymbolOf(0xff), ACAutomaton::SymbolOf('a'));
  EXPECT_EQ(ACAutomaton::SymbolOf('.'), 40);
  EXPECT_EQ(ACAutomaton::SymbolOf('9'), 52);
  EXPECT_EQ(ACAutomaton::SymbolOf('Z'), 25);
}

// Many random patterns (with repeats, as the alphabet is small): both groups must agree with the
// single matchers tried one by one, and the linear group must name exactly the matching ones.
TEST(Groups, AgreeWithSingleMatchersOnRandomLists) {
  // The fixed seed gives the same lists on each run with the same library, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  auto label = [&rng](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + std::uniform_int_distribution<int>(0, 5)(rng)));
    return s;
  };
  auto name = [&](int labels) {
    std::string s = label(std::uniform_int_distribution<int>(1, 3)(rng));
    for (int i = 1; i < labels; ++i) s += "." + label(std::uniform_int_distribution<int>(1, 3)(rng));
    return s;
  };

  std::vector<std::unique_ptr<Matcher>> singles;
  MatcherGroup linear;
  MphMatcherGroup mph;
  for (int i = 0; i < 3000; ++i) {
    // Of the 3000 patterns, 60 are keywords (every fiftieth), 980 are full names and the remaining
    // 1960 are domains.
    const Type type = i % 50 == 0 ? Type::Substr : (i % 3 == 0 ? Type::Full : Type::Domain);
    const std::string p = type == Type::Substr ? label(4) : name(std::uniform_int_distribution<int>(1, 3)(rng));
    // The matcher is built twice because the list and the linear group each own theirs. Adding to
    // both in the same step keeps them aligned: singles[i] has id i + 1.
    singles.push_back(Must(type, p));
    linear.Add(Must(type, p));
    ASSERT_TRUE(mph.AddPattern(p, type));
  }
  mph.Build();

  for (int i = 0; i < 5000; ++i) {
    // Inputs have up to four labels and patterns at most three, so the longest names can match a
    // domain only through a suffix.
    const std::string input = name(std::uniform_int_distribution<int>(1, 4)(rng));
    Ids want_ids;
    for (std::uint32_t id = 1; id <= singles.size(); ++id) {
      if (singles[id - 1]->Match(input)) want_ids.push_back(id);
    }
    const bool want = !want_ids.empty();
    ASSERT_EQ(linear.MatchAny(input), want) << input;
    Ids got = linear.Match(input);
    // Match lists ids by kind, while want_ids was collected in ascending order, so the result is
    // sorted before the two are compared.
    std::ranges::sort(got);
    ASSERT_EQ(got, want_ids) << input;
    // Only the yes or no answer is compared, since this group does not report the ids of the
    // single patterns.
    ASSERT_EQ(mph.MatchAny(input), want) << input;
  }
}

}  // namespace
}  // namespace zerran::common::strmatcher
