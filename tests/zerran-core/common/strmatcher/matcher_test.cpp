// Single matchers of every kind: what they match, their text form, and bad expressions.
#include <gtest/gtest.h>

#include "zerran-core/common/strmatcher/strmatcher.h"

namespace zerran::common::strmatcher {
namespace {

struct Case {
  Type type;
  const char* pattern;
  const char* input;
  bool want;
};

// Each row builds its own matcher and tries it on one input. The Domain rows pin the label
// boundary: "x.ab.cd" ends in "ab.cd" right after a dot and matches, while "xab.cd" has the same
// ending without the dot and must not.
TEST(Matcher, MatchesByKind) {
  const Case cases[] = {
      {Type::Domain, "ab.cd", "ab.cd", true},
      {Type::Domain, "ab.cd", "x.ab.cd", true},
      {Type::Domain, "ab.cd", "y.x.ab.cd", true},
      {Type::Domain, "ab.cd", "xab.cd", false},
      {Type::Domain, "ab.cd", "ab.cd.ef", false},
      {Type::Domain, "ab.cd", "cd", false},
      {Type::Domain, "ab.cd", "", false},
      {Type::Full, "ab.cd", "ab.cd", true},
      {Type::Full, "ab.cd", "x.ab.cd", false},
      {Type::Full, "ab.cd", "ab.cde", false},
      {Type::Full, "Ab.cd", "ab.cd", false},  // kept as given
      {Type::Substr, "bc", "abcd", true},
      {Type::Substr, "bc", "bc", true},
      {Type::Substr, "bc", "acbd", false},
      {Type::Regex, "^ab", "abcd", true},
      {Type::Regex, "^ab", "xabcd", false},
      {Type::Regex, "ab", "xabcd", true},  // unanchored search
      {Type::Regex, "^cdn[0-9]+\\.ex\\.com$", "cdn12.ex.com", true},
      {Type::Regex, "^cdn[0-9]+\\.ex\\.com$", "cdn12.ex.com.cn", false},
  };
  for (const auto& c : cases) {
    // New can fail, so the result is checked before it is dereferenced; a failed ASSERT ends the
    // test and the remaining rows do not run.
    auto m = New(c.type, c.pattern);
    ASSERT_TRUE(m) << c.pattern;
    EXPECT_EQ((*m)->Match(c.input), c.want) << (*m)->String() << " on \"" << c.input << "\"";
  }
}

TEST(Matcher, TextForms) {
  // The capital A shows that the text form and Pattern() keep the case they were given, for Domain
  // as well.
  const std::pair<Type, const char*> cases[] = {
      {Type::Full, "full:Ab.cd"}, {Type::Substr, "keyword:Ab.cd"},
      {Type::Domain, "domain:Ab.cd"}, {Type::Regex, "regexp:Ab.cd"}};
  for (const auto& [type, want] : cases) {
    auto m = New(type, "Ab.cd");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)->String(), want);
    EXPECT_EQ((*m)->Pattern(), "Ab.cd");
    EXPECT_EQ((*m)->GetType(), type);
  }
}

TEST(Matcher, BadExpressionGivesTheCompilerError) {
  auto m = New(Type::Regex, "(ab");
  ASSERT_FALSE(m);
  // Only a fragment is compared, so the wording around it may differ.
  EXPECT_NE(m.error().Text().find("missing )"), std::string::npos) << m.error().Text();
}

TEST(MatcherDeathTest, UnknownTypeIsFatal) {
  // An unknown kind ends the process instead of returning an error, so the call has to run as a
  // death test.
  EXPECT_DEATH((void)New(static_cast<Type>(7), "x"), "Unknown type");
}

}  // namespace
}  // namespace zerran::common::strmatcher
