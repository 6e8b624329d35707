/*
 * Reads small JSON values into plain records and builds some of them into protobuf messages. The
 * list forms rest on the single ones: a network list is first read as a string list, and a port
 * list cuts its text at commas and hands parts with a dash to the same range parser that a single
 * range uses. Errors from decoding quote the offending value.
 */
#include "zerran-core/infra/conf/cfgcommon/shapes.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "zerran-core/common/net/port.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/infra/conf/text.h"

namespace zerran::infra::conf::cfgcommon {
namespace {

inline constexpr common::errors::Origin NewError{"infra/conf/cfgcommon"};

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> SplitComma(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    // For the last part comma is npos, and npos - start still exceeds what is left, so substr
    // takes the rest of the text.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// "from-to" or "port", after an optional "env:" prefix naming the variable that holds that text;
// a failure is the port parser's.
Result<PortRange> ParseRangeText(std::string_view text) {
  // Owns the variable's value, because text becomes a view into it and is read until the function
  // returns.
  std::string from_env;
  if (text.starts_with("env:")) {
    const char* v = std::getenv(std::string(text.substr(4)).c_str());
    // getenv returns null for an unset variable, which must not reach a std::string; it is read as
    // empty text instead.
    from_env = v ? v : "";
    text = from_env;
  }
  // The first dash divides the text: "1000-2000" gives 1000 and 2000. Without one, substr(0, npos)
  // takes the whole text, so "443" becomes the range 443 to 443.
  const auto dash = text.find('-');
  auto from = common::net::PortFromString(text.substr(0, dash));
  if (!from) return unexpected(std::move(from.error()));
  if (dash == std::string_view::npos) return PortRange{*from, *from};
  auto to = common::net::PortFromString(text.substr(dash + 1));
  if (!to) return unexpected(std::move(to.error()));
  return PortRange{*from, *to};
}

// A whole number 0..65535; fractions, signs and larger numbers are not ports.
std::optional<std::uint32_t> PortNumber(const Json& j) {
  if (!j.is_number_unsigned()) return std::nullopt;
  // Read at 64 bits so that the limit is tested on the full number; cut to 32 bits first,
  // 4294967376 would pass as 80.
  const auto n = j.get<std::uint64_t>();
  if (n > 65535) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

Result<void> Decode(const Json& j, StringList& out) {
  // An empty array passes this test and gives an empty list, while one non-string element sends
  // the whole array to the error below.
  if (j.is_array() && std::all_of(j.begin(), j.end(), [](const Json& i) { return i.is_string(); })) {
    out.items.clear();
    for (const auto& i : j) out.items.push_back(i.get<std::string>());
    return {};
  }
  if (j.is_string()) {
    // The parts are not trimmed: "a, b" gives "a" and " b".
    out.items = SplitComma(j.get<std::string>());
    return {};
  }
  return unexpected(NewError("unknown format of a string list: ", Raw(j)));
}

Result<void> Decode(const Json& j, Address& out) {
  if (!j.is_string()) return unexpected(NewError("invalid address: ", Raw(j)).Base(TypeError(j, "a string")));
  out.address = common::net::ParseAddress(j.get<std::string>());
  return {};
}

pb::IPOrDomain Address::Build() const { return common::net::NewIPOrDomain(address); }

Result<void> Decode(const Json& j, Network& out) {
  std::string text;
  if (auto r = DecodeValue(j, text); !r) return r;
  const std::string lower = Lower(text);
  out.value = lower == "tcp"   ? common::net::Network::TCP
              : lower == "udp" ? common::net::Network::UDP
              : lower == "unix" ? common::net::Network::UNIX
                                : common::net::Network::Unknown;
  return {};
}

Result<void> Decode(const Json& j, NetworkList& out) {
  StringList names;
  if (auto r = Decode(j, names); !r) return r;
  out.items.clear();
  for (const auto& n : names.items) {
    Network net;
    (void)Decode(Json(n), net);
    // An unrecognized name stays in the list as Unknown instead of being dropped or refused.
    out.items.push_back(net.value);
  }
  return {};
}

std::vector<common::net::Network> BuildNetworks(const std::optional<NetworkList>& list) {
  // The default is for an absent list; one that is present but empty stays empty.
  if (!list) return {common::net::Network::TCP};
  return list->items;
}

Result<void> Decode(const Json& j, PortRange& out) {
  if (j.is_number()) {
    const auto n = PortNumber(j);
    if (!n) return unexpected(NewError("invalid port range: ", Raw(j)));
    out.from = out.to = *n;
    return {};
  }
  if (j.is_string()) {
    auto range = ParseRangeText(j.get_ref<const std::string&>());
    if (!range) return unexpected(NewError("invalid port range: ", Raw(j)));
    // ParseRangeText does not compare the two ends, so a reversed range such as "20-10" is refused
    // here. Equal ends are allowed.
    if (range->to < range->from) return unexpected(NewError("invalid port range ", range->from, " -> ", range->to));
    out = *range;
    return {};
  }
  return unexpected(NewError("invalid port range: ", Raw(j)));
}

pb::PortRange PortRange::Build() const {
  pb::PortRange r;
  r.set_from(from);
  r.set_to(to);
  return r;
}

Result<void> Decode(const Json& j, PortList& out) {
  // Cleared first, so decoding into a used record replaces its ranges instead of adding to them.
  out.ranges.clear();
  if (j.is_number()) {
    // A port number above 65535 is refused rather than kept as a range no port can match.
    const auto n = PortNumber(j);
    if (!n) return unexpected(NewError("invalid port: ", Raw(j)));
    if (*n != 0) out.ranges.push_back({*n, *n});
    return {};
  }
  if (!j.is_string()) return unexpected(NewError("invalid port: ", Raw(j)));
  for (const auto& part : SplitComma(j.get<std::string>())) {
    const std::string item = Trim(part);
    // Blank parts are skipped, so "80, ,443," gives two ranges, for 80 and for 443.
    if (item.empty()) continue;
    if (item.find('-') == std::string::npos) {
      auto p = common::net::PortFromString(item);
      if (!p) return unexpected(NewError("invalid port: ", item).Base(std::move(p.error())));
      out.ranges.push_back({*p, *p});
      continue;
    }
    auto range = ParseRangeText(item);
    if (!range) return unexpected(NewError("invalid port range: ", item).Base(std::move(range.error())));
    out.ranges.push_back(*range);
  }
  return {};
}

pb::PortList PortList::Build() const {
  pb::PortList list;
  for (const auto& r : ranges) *list.add_range() = r.Build();
  return list;
}

}  // namespace zerran::infra::conf::cfgcommon
