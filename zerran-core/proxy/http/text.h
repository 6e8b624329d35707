/*
 * Compares, converts and trims text one char at a time; only the two whole-string case converters
 * build new strings.
 */
#pragma once
// ASCII text helpers for header names, methods and schemes, which are ASCII by definition.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace zerran::proxy::http {

// The cast to unsigned char comes first because std::tolower is undefined for negative values,
// which a byte above 0x7F becomes where char is signed.
inline char LowerASCII(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
inline char UpperASCII(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

inline bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return LowerASCII(x) == LowerASCII(y); });
}

inline std::string ToLower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), LowerASCII);
  return out;
}

inline std::string ToUpper(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), UpperASCII);
  return out;
}

inline std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // A view into s, so it must not outlive that text. For " ab " first is 1 and the last is 2,
  // giving length 2 - 1 + 1 = 2.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace zerran::proxy::http
