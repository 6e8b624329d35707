#pragma once
// The two halves of the linear group that need no scan: exact names in a hash map, and domain
// suffixes in a trie of labels. Each is usable alone.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zerran::common::strmatcher {

namespace detail {
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
}  // namespace detail

class FullMatcherGroup {
 public:
  // The pattern is kept as given.
  void Add(std::string pattern, std::uint32_t id);
  // The ids added under exactly this input, in the order they were added.
  const std::vector<std::uint32_t>* Find(std::string_view input) const;
  std::vector<std::uint32_t> Match(std::string_view input) const;

 private:
  detail::TextMap<std::vector<std::uint32_t>> patterns_;
};

class DomainMatcherGroup {
 public:
  // The pattern is split at "." and stored from its last label to its first.
  void Add(std::string_view pattern, std::uint32_t id);
  // The ids of every pattern that equals the input or is a suffix of it on a label boundary: those
  // of the longest matching pattern first, each pattern's ids in the order they were added. An
  // empty input matches nothing.
  std::vector<std::uint32_t> Match(std::string_view input) const;
  bool MatchAny(std::string_view input) const;

 private:
  struct Node {
    std::vector<std::uint32_t> values;
    detail::TextMap<std::unique_ptr<Node>> sub;
  };
  // Calls visit(node) for every node reached by the input's labels, shallowest first, until it
  // returns true; returns whether it did.
  template <typename Visit>
  bool Walk(std::string_view input, Visit visit) const;

  Node root_;
};

}  // namespace zerran::common::strmatcher
