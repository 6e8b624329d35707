/*
 * Turns the text items of an IP rule into GeoIP lists. ToCidrList sorts each item by its prefix:
 * "geoip:" and the two "ext" forms load a named list through the context's geo loader, and
 * anything else goes to ParseIP as an address or CIDR. Named lists keep the order of their items,
 * while plain addresses are gathered in one list without a code. The first bad item fails the
 * whole call.
 */
#include "zerran-core/infra/conf/ip_list.h"

#include <charconv>

#include "zerran-core/common/net/address.h"
#include "zerran-core/infra/conf/geodata/environment.h"
#include "zerran-core/common/strings/ascii.h"
#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::infra::conf {
namespace {

namespace router = ::zerran::core::app::router;
using GeoIPs = google::protobuf::RepeatedPtrField<router::GeoIP>;

// The whole text must be digits: "24x", "-1" and "" are invalid syntax, while 4294967296 is one
// more than 32 bits hold and so out of range.
Result<std::uint32_t> ParseMask(std::string_view text) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec == std::errc::result_out_of_range) {
    return unexpected(Error({}, common::serial::Concat("parsing \"", text, "\": value out of range")));
  }
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return unexpected(Error({}, common::serial::Concat("parsing \"", text, "\": invalid syntax")));
  }
  return v;
}

// "geoip:[!]code"
Result<router::GeoIP> GeoIP(const common::Context& ctx, std::string_view code) {
  router::GeoIP out;
  // "!cn" becomes code "cn" with reverse match set; a lone "!" leaves an empty code and fails
  // below.
  if (code.starts_with('!')) {
    code.remove_prefix(1);
    out.set_reverse_match(true);
  }
  if (code.empty()) return unexpected(NewError("empty country name in rule"));
  auto cidrs = geodata::GetGeoLoader(ctx)->LoadGeoIP(code);
  if (!cidrs) return unexpected(NewError("failed to load geoip: ", code).Base(std::move(cidrs.error())));
  out.set_country_code(common::strings::ToUpper(code));
  out.mutable_cidr()->Swap(&*cidrs);
  return out;
}

// "ext:file:[!]code"
Result<router::GeoIP> ExternalGeoIP(const common::Context& ctx, std::string_view item, std::string_view rest) {
  // Exactly one colon is needed: "geo.dat:!cn" gives file "geo.dat" and code "!cn".
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) {
    return unexpected(NewError("invalid external resource: ", item));
  }
  const std::string_view file = rest.substr(0, colon);
  std::string_view code = rest.substr(colon + 1);
  if (file.empty() || code.empty()) return unexpected(NewError("empty filename or empty country in rule"));
  router::GeoIP out;
  if (code.starts_with('!')) {
    code.remove_prefix(1);
    out.set_reverse_match(true);
  }
  auto cidrs = geodata::GetGeoLoader(ctx)->LoadIP(file, code);
  if (!cidrs) return unexpected(NewError("failed to load geoip: ", code, " from ", file).Base(std::move(cidrs.error())));
  // The file becomes part of the code: "cn" from geo.dat is named "GEO.DAT_CN", which keeps it
  // apart from the "CN" of a "geoip:cn" item.
  out.set_country_code(common::strings::ToUpper(common::serial::Concat(file, "_", code)));
  out.mutable_cidr()->Swap(&*cidrs);
  return out;
}

}  // namespace

Result<router::CIDR> ParseIP(std::string_view item) {
  const auto slash = item.find('/');
  const std::string_view address_text = item.substr(0, slash);
  const auto address = common::net::ParseAddress(address_text);
  if (!address.Family().IsIP()) return unexpected(NewError("unsupported address for router: ", item));

  const std::uint32_t bits = address.Family().IsIPv4() ? 32 : 128;
  std::uint32_t mask = bits;
  if (slash != std::string_view::npos) {
    const std::string_view mask_text = item.substr(slash + 1);
    auto parsed = ParseMask(mask_text);
    if (!parsed) return unexpected(NewError("invalid network mask for router: ", mask_text).Base(std::move(parsed.error())));
    if (*parsed > bits) return unexpected(NewError("invalid network mask for router: ", *parsed));
    mask = *parsed;
  }
  router::CIDR out;
  const auto ip = address.IPBytes();
  // Stored as raw bytes, not text; bits beyond the prefix are not cleared.
  out.set_ip(std::string(ip.begin(), ip.end()));
  out.set_prefix(mask);
  return out;
}

Result<GeoIPs> ToCidrList(const common::Context& ctx, const std::vector<std::string>& items) {
  GeoIPs lists;
  router::GeoIP custom;
  for (const auto& item : items) {
    std::string_view text = item;
    Result<router::GeoIP> named;
    if (text.starts_with("geoip:")) {
      named = GeoIP(ctx, text.substr(6));
    } else if (text.starts_with("ext:")) {
      named = ExternalGeoIP(ctx, text, text.substr(4));
    } else if (text.starts_with("ext-ip:")) {
      named = ExternalGeoIP(ctx, text, text.substr(7));
    } else {
      auto cidr = ParseIP(text);
      if (!cidr) return unexpected(NewError("invalid IP: ", item).Base(std::move(cidr.error())));
      *custom.add_cidr() = std::move(*cidr);
      continue;
    }
    if (!named) return unexpected(std::move(named.error()));
    *lists.Add() = std::move(*named);
  }
  if (!custom.cidr().empty()) *lists.Add() = std::move(custom);
  return lists;
}

}  // namespace zerran::infra::conf
