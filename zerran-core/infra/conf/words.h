#pragma once
// Word tables: the document names many choices by words compared after lower-casing.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace zerran::infra::conf {

// Whether two words are equal ignoring ASCII letter case.
inline bool EqualFoldWord(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The value of the word (any case) in the table of lower-case words, or the fallback.
template <typename T>
T WordValue(std::initializer_list<std::pair<std::string_view, T>> table, std::string_view word, T fallback) {
  for (const auto& [w, v] : table) {
    if (EqualFoldWord(w, word)) return v;
  }
  return fallback;
}

}  // namespace zerran::infra::conf
