/*
 * Reads the text lists named by NAME=FILE arguments into geosite and geoip messages, and writes a
 * message to disk. BuildSiteFile and BuildIPFile make one entry per list; the readers under them
 * hand the lines that ForEachLine lets through to ParseDomainLine or ParseIP. The first bad line
 * ends the whole build, and its error travels up with the path and line number that ForEachLine
 * put in front.
 */
#include "tools/geodata/list_file.h"

#include <array>
#include <cstdio>
#include <fstream>

#include "tools/geodata/lines.h"

#include "zerran-core/common/strings/ascii.h"
#include "zerran-core/infra/conf/ip_list.h"

namespace zerran::tools::geodata {
namespace {

constexpr std::array<std::pair<std::string_view, router::Domain::Type>, 4> kKinds{{
    {"domain:", router::Domain::RootDomain},
    {"full:", router::Domain::Full},
    {"keyword:", router::Domain::Plain},
    {"regexp:", router::Domain::Regex},
}};

}  // namespace

Result<NamedFile> ParseNamedFile(std::string_view arg) {
  // Split at the first "=", so the path may contain more of them: "a=b=c" gives name "a" and path
  // "b=c".
  const auto eq = arg.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == arg.size()) {
    return unexpected(NewError("expected NAME=FILE, got ", arg));
  }
  return NamedFile{std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))};
}

Result<router::Domain> ParseDomainLine(std::string_view line) {
  router::Domain d;
  d.set_type(router::Domain::RootDomain);
  // Attributes trail the pattern: "example.com @ads @cn".
  std::vector<std::string> attributes;
  // Taken off from the right and inserted at the front, which keeps the written order:
  // "example.com @ads @cn" yields "cn", then "ads", and ends as {"ads", "cn"}.
  for (auto at = line.rfind(" @"); at != std::string_view::npos; at = line.rfind(" @")) {
    const auto name = common::strings::TrimSpace(line.substr(at + 2));
    // A tail with inner white space belongs to the pattern and is no attribute: "regexp:a @b c"
    // keeps its whole text.
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) break;
    attributes.insert(attributes.begin(), common::strings::ToLower(name));
    line = common::strings::TrimSpace(line.substr(0, at));
  }
  for (const auto& [prefix, type] : kKinds) {
    if (line.starts_with(prefix)) {
      d.set_type(type);
      line.remove_prefix(prefix.size());
      break;
    }
  }
  if (line.empty()) return unexpected(NewError("empty pattern"));
  // Keywords are lower-cased below as well, but need not be host names. A regular expression keeps
  // its case, since "\S" and "\s" differ in meaning.
  const bool is_name = d.type() == router::Domain::RootDomain || d.type() == router::Domain::Full;
  if (is_name && !common::strings::IsHostName(line)) return unexpected(NewError("not a host name: ", line));
  // Names are matched in lower case; patterns of the other kinds are kept as written.
  d.set_value(d.type() == router::Domain::Regex ? std::string(line) : common::strings::ToLower(line));
  for (auto& a : attributes) {
    auto* attr = d.add_attribute();
    attr->set_key(std::move(a));
    attr->set_bool_value(true);
  }
  return d;
}

// A file without entries yields an empty site instead of an error, and repeated lines stay
// repeated.
Result<router::GeoSite> ReadSiteList(const NamedFile& file) {
  router::GeoSite site;
  site.set_country_code(common::strings::ToUpper(file.name));
  auto r = ForEachLine(file.path, [&](std::string_view text) -> Result<void> {
    auto d = ParseDomainLine(text);
    if (!d) return unexpected(std::move(d.error()));
    *site.add_domain() = std::move(*d);
    return {};
  });
  if (!r) return unexpected(std::move(r.error()));
  return site;
}

Result<router::GeoIP> ReadIPList(const NamedFile& file) {
  router::GeoIP ip;
  ip.set_country_code(common::strings::ToUpper(file.name));
  auto r = ForEachLine(file.path, [&](std::string_view text) -> Result<void> {
    auto cidr = infra::conf::ParseIP(text);
    if (!cidr) return unexpected(std::move(cidr.error()));
    *ip.add_cidr() = std::move(*cidr);
    return {};
  });
  if (!r) return unexpected(std::move(r.error()));
  return ip;
}

Result<router::GeoSiteList> BuildSiteFile(const std::vector<NamedFile>& files) {
  router::GeoSiteList list;
  for (const auto& f : files) {
    auto site = ReadSiteList(f);
    if (!site) return unexpected(std::move(site.error()));
    *list.add_entry() = std::move(*site);
  }
  return list;
}

Result<router::GeoIPList> BuildIPFile(const std::vector<NamedFile>& files) {
  router::GeoIPList list;
  for (const auto& f : files) {
    auto ip = ReadIPList(f);
    if (!ip) return unexpected(std::move(ip.error()));
    *list.add_entry() = std::move(*ip);
  }
  return list;
}

Result<void> WriteMessage(const std::string& path, const google::protobuf::MessageLite& message) {
  // Beside the target, so the rename stays within one directory.
  const std::string tmp = path + ".tmp";
  {
    // This scope closes the stream before the rename; otherwise bytes still in its buffer could be
    // missing from the file put in place.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out || !message.SerializeToOstream(&out)) return unexpected(NewError("cannot write ", tmp));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return unexpected(NewError("cannot rename ", tmp, " to ", path));
  }
  return {};
}

}  // namespace zerran::tools::geodata
