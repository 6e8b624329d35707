/*
 * Tells whether a name matches one of a large set of patterns. Patterns are collected first: exact
 * and domain ones as keys of a map, keywords in an automaton, expressions in a list. Build then
 * turns the map into a two-level hash table and finishes the automaton, after which AddPattern
 * aborts. A match hashes the input backwards once, probing the table at each dot and for the whole
 * text, and goes on to the automaton and then the expressions only if that finds nothing.
 */
#include "zerran-core/common/strmatcher/mph_group.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zerran::common::strmatcher {
namespace {

[[noreturn]] void GroupMisuse(const char* what) {
  std::fprintf(stderr, "MphMatcherGroup: %s\n", what);
  std::abort();
}

// Changes ASCII letters only, whatever the locale; bytes of UTF-8 sequences pass through as they
// are.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// 1 for v <= 1, else the power of two just above v's highest bit (so always greater than v).
std::uint32_t NextPow2(std::uint32_t v) {
  if (v <= 1) return 1;
  return std::uint32_t{1} << std::bit_width(v);
}

// Folds both halves of the 128-bit product into the result, so that the high bits are not lost.
std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// n must not exceed 8; the bytes of v that are not filled stay zero.
std::uint64_t Read(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

constexpr std::uint64_t kP0 = 0xa0761d6478bd642full;
constexpr std::uint64_t kP1 = 0xe7037ed1a0b428dbull;
constexpr std::uint64_t kP2 = 0x8ebc6af09c88c6e3ull;
constexpr std::uint64_t kP3 = 0x589965cc75374cc3ull;

}  // namespace

std::uint32_t RollingHash(std::string_view text) {
  std::uint32_t h = 0;
  // FirstMatch repeats this step inline, so both must change together, including the cast that
  // keeps bytes from 0x80 up positive.
  for (auto it = text.rbegin(); it != text.rend(); ++it) h = h * kRollingPrime + static_cast<unsigned char>(*it);
  return h;
}

std::uint64_t MemHash(std::string_view text, std::uint64_t seed) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::uint64_t h = Mix(seed ^ kP0, kP1);
  for (; n >= 8; p += 8, n -= 8) h = Mix(Read(p, 8) ^ kP1, h ^ kP2);
  h = Mix(Read(p, n) ^ kP3, h ^ kP2);
  // The tail was padded with zeros, so the length is mixed in to tell "a" from "a" followed by a
  // zero byte.
  return Mix(h ^ text.size(), kP3);
}

Result<std::uint32_t> MphMatcherGroup::AddPattern(std::string pattern, Type type) {
  if (built_) GroupMisuse("AddPattern after Build");
  switch (type) {
    case Type::Substr:
      if (!ac_) ac_ = std::make_unique<ACAutomaton>();
      ac_->Add(pattern);
      break;
    case Type::Full:
    case Type::Domain:
      AddFullOrDomainPattern(Lower(std::move(pattern)), type);
      break;
    case Type::Regex: {
      auto m = New(Type::Regex, std::move(pattern));
      // An expression that fails to compile leaves the group as it was.
      if (!m) return unexpected(std::move(m.error()));
      other_matchers_.push_back({std::move(*m), count_});
      break;
    }
    default:
      UnknownType(type);
  }
  return count_;
}

void MphMatcherGroup::AddFullOrDomainPattern(std::string_view pattern, Type type) {
  const std::uint32_t h = RollingHash(pattern);
  rule_map_.try_emplace(std::string(pattern), h);
  // The hash is extended by one byte instead of being computed anew: "a" hashes to 97, so ".a"
  // gets 97 * 16777619 + 46 = 1627429089. Keys already present are kept, so duplicate patterns
  // cost nothing.
  if (type == Type::Domain) rule_map_.try_emplace("." + std::string(pattern), h * kRollingPrime + '.');
}

void MphMatcherGroup::Build() {
  if (built_) GroupMisuse("Build twice");
  built_ = true;
  if (ac_) ac_->Build();
  // Without exact or domain patterns there is no table at all, and Match skips the hash pass (a
  // placeholder key would make that one text match).
  if (rule_map_.empty()) return;

  const auto keys = static_cast<std::uint32_t>(rule_map_.size());
  // With 10 keys, 10 / 4 = 2 gives 4 buckets and the second level gets 16 slots, so the masks are
  // 3 and 15. Sizes must be powers of two for the masks to work.
  level0_.assign(NextPow2(keys / 4), 0);
  level0_mask_ = static_cast<std::uint32_t>(level0_.size() - 1);
  level1_.assign(NextPow2(keys), 0);
  level1_mask_ = static_cast<std::uint32_t>(level1_.size() - 1);

  std::vector<std::vector<std::uint32_t>> buckets(level0_.size());
  rules_.reserve(keys);
  for (auto& [text, h] : rule_map_) {
    // The size before the push is the index that this text is about to get in rules_.
    buckets[h & level0_mask_].push_back(static_cast<std::uint32_t>(rules_.size()));
    rules_.push_back(text);
  }
  rule_map_ = {};

  std::vector<std::uint32_t> order;
  for (std::uint32_t b = 0; b < buckets.size(); ++b) {
    if (!buckets[b].empty()) order.push_back(b);
  }
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  // The largest buckets are placed first, while the second level is still sparse.
  std::vector<bool> taken(level1_.size(), false);
  std::vector<std::uint32_t> slots;
  for (const std::uint32_t b : order) {
    for (std::uint32_t seed = 0;; ++seed) {
      slots.clear();
      bool fits = true;
      for (const std::uint32_t key : buckets[b]) {
        const auto slot = static_cast<std::uint32_t>(MemHash(rules_[key], seed) & level1_mask_);
        if (taken[slot]) {
          fits = false;
          break;
        }
        // Marked at once, so that two keys of the same bucket landing on one slot are noticed as
        // well.
        taken[slot] = true;
        slots.push_back(slot);
      }
      if (fits) {
        for (std::size_t i = 0; i < slots.size(); ++i) level1_[slots[i]] = buckets[b][i];
        level0_[b] = seed;
        break;
      }
      // Undoes only this attempt's marks before the next seed is tried; slots of buckets already
      // placed stay taken.
      for (const std::uint32_t slot : slots) taken[slot] = false;
    }
  }
}

bool MphMatcherGroup::Lookup(std::uint32_t h, std::string_view s) const {
  const std::uint32_t seed = level0_[h & level0_mask_];
  const std::uint32_t i = level1_[MemHash(s, seed) & level1_mask_];
  // The comparison decides, since a text that is no key also lands on some slot. Slots never
  // filled hold 0 and so point at the first rule, which does no harm here.
  return rules_[i] == s;
}

std::optional<std::uint32_t> MphMatcherGroup::FirstMatch(std::string_view input) const {
  if (!built_) GroupMisuse("Match before Build");
  if (!rules_.empty()) {
    std::uint32_t h = 0;
    for (std::size_t i = input.size(); i-- > 0;) {
      h = h * kRollingPrime + static_cast<unsigned char>(input[i]);
      if (input[i] == '.' && Lookup(h, input.substr(i))) return count_;
    }
    // h now covers the whole input, which serves full patterns and a domain pattern equal to the
    // input.
    if (Lookup(h, input)) return count_;
  }
  if (ac_ && ac_->Match(input)) return count_;
  for (const auto& e : other_matchers_) {
    if (e.matcher->Match(input)) return e.id;
  }
  return std::nullopt;
}

std::vector<std::uint32_t> MphMatcherGroup::Match(std::string_view input) const {
  if (auto id = FirstMatch(input)) return {*id};
  return {};
}

bool MphMatcherGroup::MatchAny(std::string_view input) const { return FirstMatch(input).has_value(); }

}  // namespace zerran::common::strmatcher
