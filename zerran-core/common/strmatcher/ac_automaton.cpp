/*
 * Tells whether one of a set of keywords occurs in an input by walking a single table of nodes and
 * edges. Add lays each keyword into a trie from its last byte to its first, Build fills in the
 * fail links and missing edges, and Match follows one edge per input byte, also from the end. The
 * order is fixed: the Adds, one Build, then Match; a call out of order aborts the process.
 */
#include "zerran-core/common/strmatcher/ac_automaton.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

namespace zerran::common::strmatcher {
namespace {

constexpr std::array<std::uint8_t, 256> kCharToIndex = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 26; ++c) {
    t['a' + c] = static_cast<std::uint8_t>(c);
    t['A' + c] = static_cast<std::uint8_t>(c);
  }
  // These 17 marks take 26 to 42 ("." is the fifteenth, so 40) and the digits 43 to 52, which
  // fills kSymbols exactly.
  constexpr std::string_view punctuation = "!$&'()*+,;=:%-._~";
  for (std::size_t i = 0; i < punctuation.size(); ++i) {
    t[static_cast<unsigned char>(punctuation[i])] = static_cast<std::uint8_t>(26 + i);
  }
  for (int d = 0; d < 10; ++d) t['0' + d] = static_cast<std::uint8_t>(43 + d);
  return t;
}();

[[noreturn]] void AutomatonMisuse(const char* what) {
  std::fprintf(stderr, "ACAutomaton: %s\n", what);
  std::abort();
}

}  // namespace

std::uint8_t ACAutomaton::SymbolOf(unsigned char c) { return kCharToIndex[c]; }

ACAutomaton::ACAutomaton() : trie_(1), fail_(1, 0), exists_(1), output_(1, false) {}

void ACAutomaton::Add(std::string_view keyword) {
  if (built_) AutomatonMisuse("Add after Build");
  std::uint32_t node = 0;
  for (auto it = keyword.rbegin(); it != keyword.rend(); ++it) {
    const std::uint8_t symbol = SymbolOf(static_cast<unsigned char>(*it));
    if (!trie_[node][symbol].trie_edge) {
      // Grow first: a reference into trie_ would not survive the growth.
      trie_.emplace_back();
      fail_.push_back(0);
      exists_.emplace_back();
      output_.push_back(false);
      // trie_ began with the root alone, so the raised count_ is the index of the node just
      // appended.
      trie_[node][symbol] = {true, ++count_};
    }
    node = trie_[node][symbol].next_node;
  }
  exists_[node] = {Type::Substr, true};
}

void ACAutomaton::Build() {
  if (built_) AutomatonMisuse("Build twice");
  built_ = true;
  std::deque<std::uint32_t> queue;
  // The root's children keep the fail link 0 from Add; in the loop below via_fail would be the
  // child itself.
  for (const Edge& e : trie_[0]) {
    if (e.trie_edge) {
      output_[e.next_node] = exists_[e.next_node].exist;
      queue.push_back(e.next_node);
    }
  }
  while (!queue.empty()) {
    const std::uint32_t node = queue.front();
    queue.pop_front();
    for (int i = 0; i < kSymbols; ++i) {
      const std::uint32_t via_fail = trie_[fail_[node]][i].next_node;
      Edge& edge = trie_[node][i];
      if (edge.trie_edge) {
        // Breadth first: the fail target is shallower, so its output is final already.
        fail_[edge.next_node] = via_fail;
        output_[edge.next_node] = exists_[edge.next_node].exist || output_[via_fail];
        queue.push_back(edge.next_node);
      } else {
        // A missing edge copies the step of the fail node, whose edges are complete because it is
        // shallower, so Match never has to back up.
        edge = {false, via_fail};
      }
    }
  }
}

bool ACAutomaton::Match(std::string_view input) const {
  if (!built_) AutomatonMisuse("Match before Build");
  std::uint32_t node = 0;
  for (auto it = input.rbegin(); it != input.rend(); ++it) {
    node = trie_[node][SymbolOf(static_cast<unsigned char>(*it))].next_node;
    if (output_[node]) return true;
  }
  return false;
}

}  // namespace zerran::common::strmatcher
