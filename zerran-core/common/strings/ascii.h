#pragma once
// ASCII text helpers for protocol words, header names, list names and rule items: all of them are
// ASCII by definition and compared without regard to letter case, whatever the locale says.
#include <algorithm>
#include <string>
#include <string_view>

namespace zerran::common::strings {

constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char UpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool IsSpaceASCII(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool EqualFold(std::string_view a, std::string_view b) {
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

constexpr std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpaceASCII(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceASCII(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace zerran::common::strings
