/*
 * Finds the ids stored under an exact text, or under a text and its suffixes that begin after a
 * dot. Both groups keep their patterns in a PatternTable, which appends the bytes to one string
 * and finds them through a hash index with linear probing. The full group does one lookup per
 * input; the domain group does one per suffix and gathers the ids in one vector.
 */
#include "zerran-core/common/strmatcher/domain_group.h"

#include <functional>

namespace zerran::common::strmatcher {
namespace detail {

namespace {

std::size_t HashText(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

std::uint32_t PatternTable::Lookup(std::string_view text) const {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  // Slot counts are 16 or a doubling of it, so the mask wraps the probe around; the loop ends
  // because at least half of the slots are empty.
  for (std::size_t i = HashText(text) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots_[i];
    if (slot == 0) return kNone;
    if (TextOf(records_[slot - 1]) == text) return slot - 1;
  }
}

void PatternTable::Rehash(std::size_t slot_count) {
  slots_.assign(slot_count, 0);
  const std::size_t mask = slot_count - 1;
  for (std::uint32_t r = 0; r < records_.size(); ++r) {
    std::size_t i = HashText(TextOf(records_[r])) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = r + 1;
  }
}

void PatternTable::Add(std::string_view text, std::uint32_t id) {
  // A repeated text adds no record, so the records stay distinct and Rehash need not compare
  // texts.
  if (const std::uint32_t r = Lookup(text); r != kNone) {
    more_ids_[r].push_back(id);
    return;
  }
  records_.push_back({static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(text.size()), id});
  bytes_.append(text);
  // At most half full, so that a miss ends at an empty slot after a probe or two.
  if (records_.size() * 2 > slots_.size()) {
    // The ninth record gives 18 > 16, so the index grows to 32; Rehash places the new record too,
    // hence the return.
    Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    return;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = HashText(text) & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = static_cast<std::uint32_t>(records_.size());
}

bool PatternTable::Find(std::string_view text, std::vector<std::uint32_t>& ids) const {
  const std::uint32_t r = Lookup(text);
  if (r == kNone) return false;
  // Appends without clearing, which lets the domain group collect several suffixes into one list.
  ids.push_back(records_[r].id);
  if (const auto it = more_ids_.find(r); it != more_ids_.end()) ids.insert(ids.end(), it->second.begin(), it->second.end());
  return true;
}

void PatternTable::ShrinkToFit() {
  // slots_ keeps its length, since the mask and every record's place depend on it.
  bytes_.shrink_to_fit();
  records_.shrink_to_fit();
}

}  // namespace detail

std::vector<std::uint32_t> FullMatcherGroup::Match(std::string_view input) const {
  std::vector<std::uint32_t> ids;
  table_.Find(input, ids);
  return ids;
}

namespace {

// Calls visit(suffix) for the input and each of its suffixes that begins after a ".", longest
// first, until it returns true; returns whether it did.
template <typename Visit>
bool EachLabelSuffix(std::string_view input, Visit visit) {
  // Without this an empty input would be visited as "" and could match an empty pattern.
  if (input.empty()) return false;
  for (std::size_t begin = 0;;) {
    if (visit(input.substr(begin))) return true;
    const std::size_t dot = input.find('.', begin);
    if (dot == std::string_view::npos) return false;
    // "a.b.c" is visited as "a.b.c", "b.c" and "c".
    begin = dot + 1;
  }
}

}  // namespace

std::vector<std::uint32_t> DomainMatcherGroup::Match(std::string_view input) const {
  std::vector<std::uint32_t> ids;
  EachLabelSuffix(input, [&](std::string_view suffix) {
    table_.Find(suffix, ids);
    return false;
  });
  return ids;
}

bool DomainMatcherGroup::MatchAny(std::string_view input) const {
  return EachLabelSuffix(input, [this](std::string_view suffix) { return table_.Contains(suffix); });
}

}  // namespace zerran::common::strmatcher
