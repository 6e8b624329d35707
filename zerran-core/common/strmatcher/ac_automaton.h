#pragma once
// Keyword automaton of the hashed group: finds any of its keywords anywhere in an input, letters
// compared without case. It runs over the reversed input, as the rest of the hashed group does.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zerran-core/common/strmatcher/strmatcher.h"

namespace zerran::common::strmatcher {

class ACAutomaton {
 public:
  // Letters (either case) share 0-25; the punctuation of domain names and URLs and the digits
  // have their own symbols; every other byte, including those from 127 up, counts as "a".
  static constexpr int kSymbols = 53;
  static std::uint8_t SymbolOf(unsigned char c);

  ACAutomaton();

  // Only before Build.
  void Add(std::string_view keyword);
  // Once, after the last Add.
  void Build();
  bool Match(std::string_view input) const;

 private:
  struct Edge {
    bool trie_edge = false;  // false: a fail edge filled in by Build
    std::uint32_t next_node = 0;
  };
  struct Exists {
    Type match_type = Type::Full;
    bool exist = false;
  };

  std::vector<std::array<Edge, kSymbols>> trie_;
  std::vector<std::uint32_t> fail_;
  std::vector<Exists> exists_;
  // Whether the node or any node on its chain of fail links ends a keyword, so that Match need
  // not follow the chain: with the keywords "xyz" and "y", "ayz" is found through "y" while the
  // walk is inside "xyz".
  std::vector<bool> output_;
  std::uint32_t count_ = 0;
  bool built_ = false;
};

}  // namespace zerran::common::strmatcher
