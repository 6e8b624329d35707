#pragma once
// Domain-name matching: single matchers of four kinds, and groups that test one name against many
// patterns at once (matcher_group.h for short lists, mph_group.h for long ones).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/common/errors/errors.h"

namespace zerran::common::strmatcher {

inline constexpr errors::Origin NewError{"common/strmatcher"};

enum class Type : std::uint8_t {
  Full = 0,    // the input equals the pattern
  Substr = 1,  // the pattern occurs anywhere in the input (keyword)
  Domain = 2,  // the input equals the pattern or ends with "." + pattern
  Regex = 3,   // an unanchored RE2 search finds the expression in the input
};

class Matcher {
 public:
  virtual ~Matcher() = default;
  virtual bool Match(std::string_view input) const = 0;
  // "full:", "keyword:", "domain:" or "regexp:" followed by the pattern.
  virtual std::string String() const = 0;
  virtual Type GetType() const = 0;
  // As given: single matchers never change the case.
  virtual const std::string& Pattern() const = 0;
};

// A regular expression that does not compile gives the compiler's error. A type outside the enum
// is a programming error ("Unknown type").
Result<std::unique_ptr<Matcher>> New(Type type, std::string pattern);

// Matches one input against many patterns, answering the ids of those that match.
class IndexMatcher {
 public:
  virtual ~IndexMatcher() = default;
  // Empty when nothing matches.
  virtual std::vector<std::uint32_t> Match(std::string_view input) const = 0;
  // Whether Match would answer anything; cheaper, since it stops at the first hit.
  virtual bool MatchAny(std::string_view input) const = 0;
};

[[noreturn]] void UnknownType(Type type);

}  // namespace zerran::common::strmatcher
