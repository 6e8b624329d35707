#pragma once
// Advertising domains from an ad-blocking filter list in the usual filter syntax.
//
// Only rules that block a whole domain become entries: "||name^" with nothing after the
// separator, where name is a plain host name ("||ads.example^"). Rules with a path, a wildcard or
// options ("$third-party", "$script", ...) block only some requests to a domain, so taking them as
// whole-domain rules would block sites that merely carry an advert; they are skipped, as are
// element-hiding and comment lines. An exception "@@||name^" removes the same name. Each entry
// matches the domain and its subdomains.
#include <optional>
#include <string>
#include <string_view>

#include "tools/geodata/list_file.h"

namespace zerran::tools::geodata {

// The whole-domain rule's name, or nothing for any other line.
std::optional<std::string> BlockedDomain(std::string_view rule);

// The list's whole-domain rules, sorted; a list without any fails (its format has likely changed).
Result<router::GeoSite> ReadFilterList(const NamedFile& file);

}  // namespace zerran::tools::geodata
