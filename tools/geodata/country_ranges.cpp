/*
 * Converts address ranges listed by country into the CIDR blocks of GeoIP entries.
 * ReadCountryRanges parses each line, groups the ranges by country and address family, sorts and
 * joins them, and has AppendCIDRs cut the result into blocks. RangeToCIDRs offers the same cutting
 * for a single range, without joining. Addresses travel as 4 or 16 bytes in network order and are
 * turned into 128-bit numbers for arithmetic, so one set of routines serves both families.
 */
#include "tools/geodata/country_ranges.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>

#include "tools/geodata/lines.h"

namespace zerran::tools::geodata {
namespace {

using U128 = unsigned __int128;

// Addresses as numbers: IPv4 in the low 32 bits, IPv6 in all 128.
struct NumericRange {
  // Both ends are inclusive, so a single address has first equal to last.
  U128 first;
  U128 last;
};

U128 FromBytes(const std::string& bytes) {
  U128 v = 0;
  // The first byte is the most significant: the bytes 1, 0, 0, 0 give 16777216.
  for (const unsigned char b : bytes) v = (v << 8) | b;
  return v;
}

std::string ToBytes(U128 v, std::size_t size) {
  std::string out(size, '\0');
  // Fills from the last byte backwards, undoing FromBytes: 256 in four bytes is 0, 0, 1, 0.
  for (std::size_t i = size; i-- > 0; v >>= 8) out[i] = static_cast<char>(v & 0xff);
  return out;
}

Result<std::string> ParseAddressBytes(std::string_view text, bool v6) {
  if (!v6) {
    // IPv4 fields are plain decimal numbers, not dotted text: "16777216" stands for 1.0.0.0. Empty
    // text, trailing characters and values above 32 bits are rejected.
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v > 0xffffffffu) {
      return unexpected(NewError("not an IPv4 number: ", text));
    }
    return ToBytes(v, 4);
  }
  // inet_pton needs a terminated string, and the view is a slice of a longer line.
  const std::string z(text);
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, z.c_str(), bytes) != 1) return unexpected(NewError("not an IPv6 address: ", text));
  return std::string(reinterpret_cast<const char*>(bytes), 16);
}

struct CountryRange {
  std::string code;
  AddressRange range;
};

// "first,last,CC"; the family follows from the first field (IPv6 texts hold a ':').
Result<CountryRange> ParseRangeLine(std::string_view line) {
  const auto c1 = line.find(',');
  // Without a first comma the search is skipped, since adding 1 to npos would wrap round to 0. The
  // line must hold exactly two commas.
  const auto c2 = c1 == std::string_view::npos ? c1 : line.find(',', c1 + 1);
  if (c2 == std::string_view::npos || line.find(',', c2 + 1) != std::string_view::npos) {
    return unexpected(NewError("expected first,last,CC, got ", line));
  }
  const auto first_text = line.substr(0, c1);
  // The second field is read in the family of the first, so a line mixing the two fails to parse.
  const bool v6 = first_text.find(':') != std::string_view::npos;
  auto first = ParseAddressBytes(first_text, v6);
  if (!first) return unexpected(std::move(first.error()));
  auto last = ParseAddressBytes(line.substr(c1 + 1, c2 - c1 - 1), v6);
  if (!last) return unexpected(std::move(last.error()));
  const auto code = line.substr(c2 + 1);
  const bool letters = std::ranges::all_of(code, [](char c) { return (c >= 'A' && c <= 'Z') || c == '?'; });
  if (code.size() != 2 || !letters) return unexpected(NewError("expected a two-letter country code, got ", code));
  if (FromBytes(*first) > FromBytes(*last)) return unexpected(NewError("range ends before it starts: ", line));
  return CountryRange{std::string(code), {std::move(*first), std::move(*last)}};
}

// Masks of the low `n` bits, n up to 128.
U128 LowBits(unsigned n) { return n >= 128 ? ~U128{0} : (U128{1} << n) - 1; }

void AppendCIDRs(NumericRange r, std::size_t size, std::vector<router::CIDR>& out) {
  const unsigned bits = static_cast<unsigned>(size * 8);
  while (true) {
    // The largest block that starts at `first`, is aligned to its size and ends by `last`;
    // sizes are compared as "size - 1" so that the whole IPv6 space does not overflow.
    unsigned block = 0;  // log2 of the block's size
    while (block < bits && (r.first & LowBits(block + 1)) == 0 && LowBits(block + 1) <= r.last - r.first) ++block;
    router::CIDR cidr;
    cidr.set_ip(ToBytes(r.first, size));
    cidr.set_prefix(bits - block);
    out.push_back(std::move(cidr));
    // Returning before the addition matters for a range that ends at the highest IPv6 address,
    // where stepping past the block would wrap to zero and the loop would go on.
    if (LowBits(block) == r.last - r.first) return;
    r.first += LowBits(block) + 1;
  }
}

}  // namespace

Result<std::vector<router::CIDR>> RangeToCIDRs(const AddressRange& range) {
  // The byte count is the family, so the lengths must match and be 4 or 16.
  if (range.first.size() != range.last.size() || (range.first.size() != 4 && range.first.size() != 16)) {
    return unexpected(NewError("range ends of different families"));
  }
  const NumericRange r{FromBytes(range.first), FromBytes(range.last)};
  if (r.first > r.last) return unexpected(NewError("range ends before it starts"));
  std::vector<router::CIDR> out;
  AppendCIDRs(r, range.first.size(), out);
  return out;
}

Result<std::vector<router::GeoIP>> ReadCountryRanges(const std::vector<std::string>& paths,
                                                     const std::set<std::string>& countries) {
  // Codes in the files must be upper case, so the requested ones are raised to match. An empty set
  // selects every country.
  std::set<std::string> wanted;
  for (const auto& c : countries) wanted.insert(common::strings::ToUpper(c));
  // Per code, per family (4 or 16 bytes): the ranges in file order.
  std::map<std::string, std::map<std::size_t, std::vector<NumericRange>>> by_code;
  for (const auto& path : paths) {
    auto r = ForEachLine(path, [&](std::string_view text) -> Result<void> {
      auto line = ParseRangeLine(text);
      if (!line) return unexpected(std::move(line.error()));
      // The filter comes after parsing, so a malformed line is an error even when its country was
      // not asked for.
      if (line->code == "??" || (!wanted.empty() && !wanted.contains(line->code))) return {};
      by_code[line->code][line->range.first.size()].push_back(
          {FromBytes(line->range.first), FromBytes(line->range.last)});
      return {};
    });
    if (!r) return unexpected(std::move(r.error()));
  }
  for (const auto& c : wanted) {
    // A requested country with no ranges is an error, so a mistyped code does not silently give a
    // smaller result.
    if (!by_code.contains(c)) return unexpected(NewError("no ranges for country ", c));
  }
  std::vector<router::GeoIP> out;
  // Map order makes the output independent of the order of the files: entries are sorted by code,
  // with IPv4 blocks before IPv6 ones in each.
  for (auto& [code, families] : by_code) {
    router::GeoIP geo;
    geo.set_country_code(code);
    for (auto& [size, ranges] : families) {
      // The joining below compares each range with just the one before it, which works only in
      // order of first address.
      std::ranges::sort(ranges, {}, &NumericRange::first);
      std::vector<NumericRange> joined;
      for (const auto& r : ranges) {
        if (!joined.empty() && joined.back().last != ~U128{0} && joined.back().last + 1 >= r.first) {
          // Ranges that overlap or touch are merged, so 1-5 and 6-9 become 1-9; the maximum keeps
          // the longer end when the next range lies inside. Joining before cutting gives fewer
          // blocks: two adjacent halves of a /24 come out as one /24 instead of two /25s.
          joined.back().last = std::max(joined.back().last, r.last);
        } else {
          joined.push_back(r);
        }
      }
      std::vector<router::CIDR> cidrs;
      for (const auto& r : joined) AppendCIDRs(r, size, cidrs);
      for (auto& c : cidrs) *geo.add_cidr() = std::move(c);
    }
    out.push_back(std::move(geo));
  }
  return out;
}

}  // namespace zerran::tools::geodata
