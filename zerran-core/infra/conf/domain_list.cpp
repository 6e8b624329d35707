/*
 * Parses one domain item into a list of routing patterns by testing its prefix. Geosite and
 * external items go to the context's geo loader and may give many patterns; the other forms give
 * exactly one and need no loader. Prefixes are matched case-sensitively, and an item without a
 * known prefix is taken whole as a keyword.
 */
#include "zerran-core/infra/conf/domain_list.h"

#include <array>
#include <vector>

#include "zerran-core/infra/conf/geodata/environment.h"
#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::infra::conf {
namespace {

namespace router = ::zerran::core::app::router;
using geodata::DomainList;

// Empty parts are kept, so the result has at least one entry: "a:b" gives two parts, and "a:"
// gives "a" and an empty one. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text = text.substr(at + 1);
  }
}

DomainList One(router::Domain::Type type, std::string value) {
  DomainList list;
  auto* d = list.Add();
  d->set_type(type);
  d->set_value(std::move(value));
  return list;
}

Result<DomainList> GeoSite(const common::Context& ctx, std::string_view item, std::string_view list) {
  if (list.empty()) return unexpected(NewError("empty listname in rule: ", item));
  auto domains = geodata::GetGeoLoader(ctx)->LoadGeoSite(list);
  if (!domains) return unexpected(NewError("failed to load geosite: ", list).Base(std::move(domains.error())));
  return domains;
}

Result<DomainList> ExternalGeoSite(const common::Context& ctx, std::string_view item, std::string_view rest) {
  const auto kv = Split(rest, ':');
  // The item needs one colon after its prefix. "my.dat:cn@ads" gives the file "my.dat" and the
  // list "cn@ads", with the attribute left in place for the loader.
  if (kv.size() != 2) return unexpected(NewError("invalid external resource: ", item));
  auto domains = geodata::GetGeoLoader(ctx)->LoadGeoSiteWithAttr(kv[0], kv[1]);
  if (!domains) {
    return unexpected(NewError("failed to load external geosite: ", kv[1], " from ", kv[0]).Base(std::move(domains.error())));
  }
  return domains;
}

Result<DomainList> Dotless(std::string_view rest) {
  if (rest.find('.') != std::string_view::npos) {
    return unexpected(NewError("substr in dotless rule should not contain a dot: ", rest));
  }
  if (rest.empty()) return One(router::Domain::Regex, "^[^.]*$");
  // Both ends are anchored and only characters other than a dot may surround the text. "pc" gives
  // "^[^.]*pc[^.]*$", which matches "mypc1" but not "pc.lan".
  return One(router::Domain::Regex, common::serial::Concat("^[^.]*", rest, "[^.]*$"));
}

// The prefixes that make one pattern of a kind; an empty pattern fails with the text given.
struct SimpleKind {
  std::string_view prefix;
  router::Domain::Type type;
  // The whole item, prefix included, is appended to this text.
  std::string_view empty_text;
};
constexpr std::array<SimpleKind, 4> kSimpleKinds{{
    {"regexp:", router::Domain::Regex, "empty regexp type of rule: "},
    {"domain:", router::Domain::RootDomain, "empty domain type of rule: "},
    {"full:", router::Domain::Full, "empty full domain type of rule: "},
    {"keyword:", router::Domain::Plain, "empty keyword type of rule: "},
}};

}  // namespace

Result<DomainList> ParseDomainRule(const common::Context& ctx, std::string_view item) {
  if (item.starts_with("geosite:")) return GeoSite(ctx, item, item.substr(8));
  // The two spellings are handled alike. Neither is a prefix of the other, so their order does not
  // matter.
  for (std::string_view prefix : {std::string_view("ext:"), std::string_view("ext-domain:")}) {
    if (item.starts_with(prefix)) return ExternalGeoSite(ctx, item, item.substr(prefix.size()));
  }
  for (const auto& kind : kSimpleKinds) {
    if (!item.starts_with(kind.prefix)) continue;
    const std::string_view rest = item.substr(kind.prefix.size());
    if (rest.empty()) return unexpected(NewError(kind.empty_text, item));
    return One(kind.type, std::string(rest));
  }
  if (item.starts_with("dotless:")) return Dotless(item.substr(8));
  // An unknown prefix is not an error: "foo:bar" becomes a keyword with the colon in it.
  return One(router::Domain::Plain, std::string(item));
}

}  // namespace zerran::infra::conf
