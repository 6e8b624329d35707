/*
 * Builds and runs matchers for one pattern each. New picks the class by type: full, keyword and
 * domain patterns share PlainMatcher, which calls a comparison function from kKinds, while a
 * regular expression is compiled once by RE2 and held by RegexMatcher. An expression that does not
 * compile comes back as an error, whereas a type outside the four ends the process.
 */
#include <array>
#include <cstdio>
#include <cstdlib>

#include <re2/re2.h>

#include "zerran-core/common/strmatcher/strmatcher.h"

namespace zerran::common::strmatcher {
namespace {

bool MatchFull(std::string_view pattern, std::string_view input) { return input == pattern; }

bool MatchSubstr(std::string_view pattern, std::string_view input) {
  return input.find(pattern) != std::string_view::npos;
}

// A suffix only counts on a label boundary: "ab.cd" matches "x.ab.cd", not "xab.cd".
bool MatchDomain(std::string_view pattern, std::string_view input) {
  if (!input.ends_with(pattern)) return false;
  // ends_with makes the input at least as long as the pattern, and equal sizes return first, so
  // the index cannot wrap: for "x.ab.cd" it is 7 - 5 - 1 = 1, the dot.
  return input.size() == pattern.size() || input[input.size() - pattern.size() - 1] == '.';
}

struct Kind {
  std::string_view prefix;
  bool (*match)(std::string_view pattern, std::string_view input);  // none for Regex
};
// Indexed by Type.
constexpr std::array<Kind, 4> kKinds{{
    {"full:", MatchFull},
    {"keyword:", MatchSubstr},
    {"domain:", MatchDomain},
    {"regexp:", nullptr},
}};

class PlainMatcher final : public Matcher {
 public:
  PlainMatcher(Type type, std::string pattern) : type_(type), pattern_(std::move(pattern)) {}
  bool Match(std::string_view input) const override {
    // match is not null here, as New makes a PlainMatcher only for the three types that have a
    // function.
    return kKinds[static_cast<int>(type_)].match(pattern_, input);
  }
  std::string String() const override { return std::string(kKinds[static_cast<int>(type_)].prefix) + pattern_; }
  Type GetType() const override { return type_; }
  const std::string& Pattern() const override { return pattern_; }

 private:
  Type type_;
  std::string pattern_;
};

class RegexMatcher final : public Matcher {
 public:
  RegexMatcher(std::string pattern, std::unique_ptr<re2::RE2> re) : pattern_(std::move(pattern)), re_(std::move(re)) {}
  // PartialMatch accepts a hit anywhere in the input; a pattern meant for the whole input needs
  // its own anchors.
  bool Match(std::string_view input) const override { return re2::RE2::PartialMatch(input, *re_); }
  std::string String() const override { return std::string(kKinds[3].prefix) + pattern_; }
  Type GetType() const override { return Type::Regex; }
  const std::string& Pattern() const override { return pattern_; }

 private:
  std::string pattern_;
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace

void UnknownType(Type type) {
  std::fprintf(stderr, "Unknown type %d\n", static_cast<int>(type));
  std::abort();
}

Result<std::unique_ptr<Matcher>> New(Type type, std::string pattern) {
  switch (type) {
    case Type::Full:
    case Type::Substr:
    case Type::Domain:
      return std::make_unique<PlainMatcher>(type, std::move(pattern));
    case Type::Regex: {
      re2::RE2::Options options;
      // The error text goes back to the caller below, so RE2 need not log it as well.
      options.set_log_errors(false);
      // RE2 keeps its own copy of the pattern, so the string can still be moved into the matcher
      // afterwards.
      auto re = std::make_unique<re2::RE2>(pattern, options);
      if (!re->ok()) return unexpected(NewError(re->error()));
      return std::make_unique<RegexMatcher>(std::move(pattern), std::move(re));
    }
  }
  UnknownType(type);
}

}  // namespace zerran::common::strmatcher
