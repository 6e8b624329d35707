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

std::vector<std::string> SplitComma(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// "a-b" or "a": parse errors come back as nullopt.
std::optional<PortRange> ParseRangeText(std::string_view text) {
  auto dash = text.find('-');
  auto one = [](std::string_view t) -> std::optional<std::uint32_t> {
    auto p = common::net::PortFromString(t);
    if (!p) return std::nullopt;
    return *p;
  };
  if (dash == std::string_view::npos) {
    auto p = one(text);
    if (!p) return std::nullopt;
    return PortRange{*p, *p};
  }
  auto from = one(text.substr(0, dash));
  auto to = one(text.substr(dash + 1));
  if (!from || !to) return std::nullopt;
  return PortRange{*from, *to};
}

}  // namespace

Result<void> Decode(const Json& j, StringList& out) {
  if (j.is_array() && std::all_of(j.begin(), j.end(), [](const Json& i) { return i.is_string(); })) {
    out.items.clear();
    for (const auto& i : j) out.items.push_back(i.get<std::string>());
    return {};
  }
  if (j.is_string()) {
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
    out.items.push_back(net.value);
  }
  return {};
}

std::vector<common::net::Network> BuildNetworks(const std::optional<NetworkList>& list) {
  if (!list) return {common::net::Network::TCP};
  return list->items;
}

Result<void> Decode(const Json& j, PortRange& out) {
  if (j.is_number_integer() || j.is_number_unsigned()) {
    const auto n = j.get<std::int64_t>();
    if (n < 0 || n > 65535) return unexpected(NewError("invalid port range: ", n));
    out.from = out.to = static_cast<std::uint32_t>(n);
    return {};
  }
  if (j.is_string()) {
    std::string text = j.get<std::string>();
    if (text.starts_with("env:")) {
      const char* v = std::getenv(text.substr(4).c_str());
      text = v ? v : "";
    }
    auto range = ParseRangeText(text);
    if (!range) return unexpected(NewError("invalid port range: ", Raw(j)));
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
  out.ranges.clear();
  if (j.is_number_integer() || j.is_number_unsigned()) {
    const auto n = j.get<std::int64_t>();
    if (n < 0 || n > 65535) return unexpected(NewError("invalid port: ", Raw(j)));
    if (n != 0) out.ranges.push_back({static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n)});
    return {};
  }
  if (!j.is_string()) return unexpected(NewError("invalid port: ", Raw(j)));
  for (const auto& part : SplitComma(j.get<std::string>())) {
    const std::string item = Trim(part);
    if (item.empty()) continue;
    if (item.find('-') == std::string::npos) {
      auto p = common::net::PortFromString(item);
      if (!p) return unexpected(NewError("invalid port: ", item));
      out.ranges.push_back({*p, *p});
      continue;
    }
    auto range = ParseRangeText(item);
    if (!range) return unexpected(NewError("invalid port range: ", item));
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
