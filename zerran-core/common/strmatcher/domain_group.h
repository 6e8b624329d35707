#pragma once
// The two halves of the linear group that need no scan: exact names, and domain suffixes. Both
// keep their patterns in one table of texts (a geo list holds a hundred thousand names, so a node
// per name or per label would cost several times the names themselves). Each is usable alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zerran::common::strmatcher {

namespace detail {
// Texts with ids: the bytes of all texts in one block, 12 bytes of record per text and an
// open-addressed index of 4-byte slots, at most half full.
class PatternTable {
 public:
  void Add(std::string_view text, std::uint32_t id);
  // The ids added under exactly this text, in the order added; false when there are none.
  bool Find(std::string_view text, std::vector<std::uint32_t>& ids) const;
  bool Contains(std::string_view text) const { return Lookup(text) != kNone; }
  // Gives back what growing left unused; for a table that is complete.
  void ShrinkToFit();

 private:
  struct Record {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t id;  // the first one; more_ids_ holds the rest
  };
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  std::string_view TextOf(const Record& r) const { return std::string_view(bytes_).substr(r.offset, r.length); }
  // The record index of the text, or kNone.
  std::uint32_t Lookup(std::string_view text) const;
  void Rehash(std::size_t slot_count);

  std::string bytes_;
  std::vector<Record> records_;
  std::vector<std::uint32_t> slots_;  // record index + 1; 0 is empty
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> more_ids_;  // by record index
};
}  // namespace detail

class FullMatcherGroup {
 public:
  // The pattern is kept as given.
  void Add(std::string_view pattern, std::uint32_t id) { table_.Add(pattern, id); }
  bool Contains(std::string_view input) const { return table_.Contains(input); }
  // The ids added under exactly this input, in the order they were added.
  std::vector<std::uint32_t> Match(std::string_view input) const;
  void ShrinkToFit() { table_.ShrinkToFit(); }

 private:
  detail::PatternTable table_;
};

class DomainMatcherGroup {
 public:
  void Add(std::string_view pattern, std::uint32_t id) { table_.Add(pattern, id); }
  // The ids of every pattern that equals the input or is a suffix of it on a label boundary
  // (empty labels count: "a." has the labels "" and "a"): those of the longest matching pattern
  // first, each pattern's ids in the order they were added. An empty input matches nothing.
  std::vector<std::uint32_t> Match(std::string_view input) const;
  bool MatchAny(std::string_view input) const;
  void ShrinkToFit() { table_.ShrinkToFit(); }

 private:
  detail::PatternTable table_;
};

}  // namespace zerran::common::strmatcher
