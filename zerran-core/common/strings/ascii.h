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

// Control characters (below 0x20, and 0x7f) as \xNN, so that text from the network can neither
// break a log line nor forge one. A text without any comes back as it was, without a copy.
inline std::string EscapeControl(std::string s) {
  constexpr auto is_control = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  };
  if (std::ranges::none_of(s, is_control)) return s;
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 8);
  for (const char c : s) {
    if (!is_control(c)) {
      out += c;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

// A host name as a destination may carry it: letters, digits, hyphens and dots, at most 253
// characters, no empty label.
constexpr bool IsHostName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t label = 0;
  for (const char c : s) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
    ++label;
  }
  return label != 0;
}

}  // namespace zerran::common::strings
