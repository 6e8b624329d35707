/*
 * Turns an ad-blocking filter list into one geosite entry. ReadFilterList passes the lines through
 * BlockedDomain, which accepts just the whole-domain form, and puts the names into a blocked or an
 * excepted set. What remains of the first set after removing the second becomes the entry's
 * domains.
 */
#include "tools/geodata/filter_list.h"

#include <set>

#include "tools/geodata/lines.h"

namespace zerran::tools::geodata {
namespace {

constexpr std::string_view kException = "@@";

}  // namespace

std::optional<std::string> BlockedDomain(std::string_view rule) {
  if (!rule.starts_with("||") || !rule.ends_with('^')) return std::nullopt;
  // For "||ads.example^" the size is 14, so 11 characters from index 2 give "ads.example".
  const auto name = rule.substr(2, rule.size() - 3);
  // A host name with at least two labels: "||com^" or "||localhost^" is not an advertiser.
  if (!common::strings::IsHostName(name) || name.find('.') == std::string_view::npos) return std::nullopt;
  return common::strings::ToLower(name);
}

Result<router::GeoSite> ReadFilterList(const NamedFile& file) {
  std::set<std::string> blocked;
  std::set<std::string> excepted;
  auto r = ForEachLine(file.path, [&](std::string_view text) -> Result<void> {
    const bool exception = text.starts_with(kException);
    if (exception) text.remove_prefix(kException.size());
    if (auto name = BlockedDomain(text)) (exception ? excepted : blocked).insert(std::move(*name));
    return {};
  });
  if (!r) return unexpected(std::move(r.error()));
  // Done after the last line, so an exception also works when it stands before its rule. It
  // removes the same name only, not a parent or a subdomain.
  for (const auto& name : excepted) blocked.erase(name);
  if (blocked.empty()) return unexpected(NewError(file.path, ": no whole-domain rules (\"||name^\") found"));
  router::GeoSite site;
  site.set_country_code(common::strings::ToUpper(file.name));
  for (const auto& name : blocked) {
    auto* d = site.add_domain();
    d->set_type(router::Domain::RootDomain);
    d->set_value(name);
  }
  return site;
}

}  // namespace zerran::tools::geodata
