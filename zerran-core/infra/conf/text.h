/*
 * Gives the builds lower-casing and trimming that work byte by byte and return new strings,
 * leaving the input as it is.
 */
#pragma once
// Small text helpers of the configuration builds.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace zerran::infra::conf {

inline std::string Lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Text made only of white space becomes empty.
inline std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace zerran::infra::conf
