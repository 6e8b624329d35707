// zerran-geodata: writes the engine's geo data files from plain text lists and open data.
//
//   zerran-geodata site -o geosite.dat cn=cn-domains.txt --filter-list category-ads-all=easylist.txt
//   zerran-geodata ip   -o geoip.dat   private=private.txt --country-ranges geoip --country-ranges geoip6
//
// Each NAME=FILE becomes one entry named NAME in capitals; rules then name it as "geosite:name"
// or "geoip:name". Text lists come first in the order given, then filter lists, then countries.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/geodata/filter_list.h"
#include "tools/geodata/list_file.h"
#include "tools/geodata/country_ranges.h"

namespace {

using namespace zerran::tools::geodata;

int Fail(const zerran::Error& err) {
  std::fprintf(stderr, "zerran-geodata: %s\n", err.Text().c_str());
  return 1;
}

// Keeps the order of the arguments, which later sets the order of the entries; the first malformed
// argument fails the whole call.
zerran::Result<std::vector<NamedFile>> ParseNamedFiles(const std::vector<std::string>& args) {
  std::vector<NamedFile> files;
  for (const auto& a : args) {
    auto f = ParseNamedFile(a);
    if (!f) return zerran::unexpected(std::move(f.error()));
    files.push_back(std::move(*f));
  }
  return files;
}

// The same code twice would leave the second entry unreachable.
template <typename List>
zerran::Result<void> CheckUniqueCodes(const List& list) {
  // Codes are compared as they stand in the entries, after upper-casing: "cn=a.txt" and "CN=b.txt"
  // both give "CN" and are refused together, as is a list "cn" beside the country CN.
  std::set<std::string> seen;
  for (const auto& e : list.entry()) {
    if (!seen.insert(e.country_code()).second) {
      return zerran::unexpected(zerran::Error("tools/geodata", "list " + e.country_code() + " given twice"));
    }
  }
  return {};
}

// Takes the builder's result whole, so a failed build is reported here and main needs no check of
// its own. The output path is not touched until the list is built and its codes are known to be
// unique, so up to then an earlier file stays as it was.
template <typename List>
int Write(const std::string& output, zerran::Result<List> list) {
  if (!list) return Fail(list.error());
  if (auto r = CheckUniqueCodes(*list); !r) return Fail(r.error());
  if (auto r = WriteMessage(output, *list); !r) return Fail(r.error());
  std::printf("%s: %d lists\n", output.c_str(), list->entry_size());
  return 0;
}

// Both groups of arguments are parsed before a file is opened, so a malformed NAME=FILE is
// reported ahead of errors inside the lists.
zerran::Result<router::GeoSiteList> BuildSites(const std::vector<std::string>& lists,
                                              const std::vector<std::string>& filter_lists) {
  auto files = ParseNamedFiles(lists);
  if (!files) return zerran::unexpected(std::move(files.error()));
  auto filters = ParseNamedFiles(filter_lists);
  if (!filters) return zerran::unexpected(std::move(filters.error()));
  auto out = BuildSiteFile(*files);
  if (!out) return out;
  for (const auto& f : *filters) {
    auto site = ReadFilterList(f);
    if (!site) return zerran::unexpected(std::move(site.error()));
    *out->add_entry() = std::move(*site);
  }
  return out;
}

zerran::Result<router::GeoIPList> BuildIPs(const std::vector<std::string>& lists,
                                          const std::vector<std::string>& country_files,
                                          const std::vector<std::string>& countries) {
  auto files = ParseNamedFiles(lists);
  if (!files) return zerran::unexpected(std::move(files.error()));
  auto out = BuildIPFile(*files);
  // Without country files the text lists are the whole result, and `countries` plays no part.
  if (!out || country_files.empty()) return out;
  auto ranges = ReadCountryRanges(country_files, {countries.begin(), countries.end()});
  if (!ranges) return zerran::unexpected(std::move(ranges.error()));
  for (auto& geo : *ranges) *out->add_entry() = std::move(geo);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Builds geosite.dat / geoip.dat from plain text lists and open data"};
  // Exactly one subcommand must be given, which lets the code after parsing take "not site" as
  // "ip".
  app.require_subcommand(1);

  // CLI11 keeps references to these variables and fills them during the parse. The value set here
  // is the default, so it must be in place before capture_default_str reads it for the help text.
  std::string site_out = "geosite.dat";
  std::vector<std::string> site_lists;
  std::vector<std::string> filter_lists;
  auto* site = app.add_subcommand("site", "domain lists (one domain per line) -> geosite.dat");
  site->add_option("-o,--output", site_out, "file to write")->capture_default_str();
  site->add_option("lists", site_lists, "NAME=FILE ...");
  site->add_option("--filter-list", filter_lists,
                   "NAME=FILE: the whole-domain rules (\"||name^\") of an ad-blocking filter list");

  std::string ip_out = "geoip.dat";
  std::vector<std::string> ip_lists;
  std::vector<std::string> country_files;
  std::vector<std::string> countries;
  auto* ip = app.add_subcommand("ip", "IP range lists (one CIDR per line) -> geoip.dat");
  ip->add_option("-o,--output", ip_out, "file to write")->capture_default_str();
  ip->add_option("lists", ip_lists, "NAME=FILE ...");
  ip->add_option("--country-ranges", country_files, "a country range file (\"first,last,CC\" lines)");
  // The delimiter splits one argument: "cn,jp" gives the two codes "cn" and "jp".
  ip->add_option("--countries", countries, "only these country codes (default: all)")->delimiter(',');

  // The macro returns from main on a parse error and also on --help, so the lines below see a
  // finished parse.
  CLI11_PARSE(app, argc, argv);
  if (site->parsed()) {
    // Either kind of list may stand alone, so neither option is marked as required; a call with
    // none is refused here.
    if (site_lists.empty() && filter_lists.empty()) return Fail(zerran::Error("tools/geodata", "no lists given"));
    return Write(site_out, BuildSites(site_lists, filter_lists));
  }
  if (ip_lists.empty() && country_files.empty()) return Fail(zerran::Error("tools/geodata", "no lists given"));
  return Write(ip_out, BuildIPs(ip_lists, country_files, countries));
}
