// zerran-geodata: writes the engine's geo data files from plain text lists.
//
//   zerran-geodata site -o geosite.dat cn=cn-domains.txt category-ads-all=ads.txt
//   zerran-geodata ip   -o geoip.dat   private=private.txt cn=cn-ranges.txt
//
// Each NAME=FILE becomes one entry, in the order given, named NAME in capitals; rules then name
// it as "geosite:name" or "geoip:name".
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/geodata/list_file.h"

namespace {

using namespace zerran::tools::geodata;

int Fail(const zerran::Error& err) {
  std::fprintf(stderr, "zerran-geodata: %s\n", err.Text().c_str());
  return 1;
}

template <typename Build>
int Run(const std::string& output, const std::vector<std::string>& args, Build build) {
  std::vector<NamedFile> files;
  for (const auto& a : args) {
    auto f = ParseNamedFile(a);
    if (!f) return Fail(f.error());
    files.push_back(std::move(*f));
  }
  auto list = build(files);
  if (!list) return Fail(list.error());
  if (auto r = WriteMessage(output, *list); !r) return Fail(r.error());
  std::printf("%s: %d lists\n", output.c_str(), list->entry_size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Builds geosite.dat / geoip.dat from plain text lists"};
  app.require_subcommand(1);

  std::string site_out = "geosite.dat";
  std::vector<std::string> site_lists;
  auto* site = app.add_subcommand("site", "domain lists (one domain per line) -> geosite.dat");
  site->add_option("-o,--output", site_out, "file to write")->capture_default_str();
  site->add_option("lists", site_lists, "NAME=FILE ...")->required();

  std::string ip_out = "geoip.dat";
  std::vector<std::string> ip_lists;
  auto* ip = app.add_subcommand("ip", "IP range lists (one CIDR per line) -> geoip.dat");
  ip->add_option("-o,--output", ip_out, "file to write")->capture_default_str();
  ip->add_option("lists", ip_lists, "NAME=FILE ...")->required();

  CLI11_PARSE(app, argc, argv);
  if (site->parsed()) return Run(site_out, site_lists, BuildSiteFile);
  return Run(ip_out, ip_lists, BuildIPFile);
}
