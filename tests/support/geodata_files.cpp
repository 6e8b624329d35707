/*
 * Builds small geosite and geoip files as serialized Protocol Buffers lists and puts them in a
 * temporary folder that an environment variable names. TempAssetDir owns both the folder and the
 * variable's setting, so it must outlive whatever reads the files. A folder, file or CIDR that
 * cannot be made aborts the whole process instead of failing one test.
 */
#include "support/geodata_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "zerran-core/infra/conf/ip_list.h"

namespace zerran::testing {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate the pointer getenv gave. An empty old_
  // means the variable was unset, which the destructor tells apart from set to "".
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  // No value means the variable is removed for this object's life.
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempAssetDir::TempAssetDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zerran-geo-XXXXXX").string();
  // mkdtemp rewrites the X's in place, so tmpl then holds the real path.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = tmpl;
  // Built late, because the path is known only now and a ScopedEnv cannot be assigned.
  env_.emplace("zerran.location.asset", path_);
}

TempAssetDir::~TempAssetDir() {
  // The old value returns first, so the variable does not name a deleted folder. The error code
  // keeps remove_all from throwing out of a destructor.
  env_.reset();
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempAssetDir::WriteBytes(const std::string& name, const std::string& bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open ends up here too, as writing to a failed stream leaves it failed.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", File(name).c_str());
    std::abort();
  }
}

router::Domain MakeDomain(router::Domain::Type type, std::string value, std::initializer_list<std::string> attrs) {
  router::Domain d;
  d.set_type(type);
  d.set_value(std::move(value));
  for (const auto& a : attrs) {
    auto* attr = d.add_attribute();
    // An attribute is a key with the boolean value true.
    attr->set_key(a);
    attr->set_bool_value(true);
  }
  return d;
}

router::CIDR MakeCIDR(const std::string& text) {
  auto cidr = infra::conf::ParseIP(text);
  if (!cidr) {
    std::fprintf(stderr, "bad CIDR in test: %s\n", text.c_str());
    std::abort();
  }
  return *cidr;
}

std::string GeoSiteBytes(const std::vector<SiteEntry>& entries) {
  router::GeoSiteList list;
  for (const auto& e : entries) {
    auto* site = list.add_entry();
    site->set_country_code(e.code);
    for (const auto& d : e.domains) *site->add_domain() = d;
  }
  return list.SerializeAsString();
}

std::string GeoIPBytes(const std::vector<IPEntry>& entries) {
  router::GeoIPList list;
  for (const auto& e : entries) {
    auto* ip = list.add_entry();
    ip->set_country_code(e.code);
    for (const auto& c : e.cidrs) *ip->add_cidr() = MakeCIDR(c);
  }
  return list.SerializeAsString();
}

void WriteDesktopGeoFiles(const TempAssetDir& dir) {
  // Together these entries use four domain types, and one domain carries an attribute.
  dir.WriteBytes("geosite.dat",
                 GeoSiteBytes({
                     {"CATEGORY-ADS-ALL",
                      {MakeDomain(router::Domain::RootDomain, "ads.example", {"ads"}),
                       MakeDomain(router::Domain::Full, "track.example.net")}},
                     {"CN",
                      {MakeDomain(router::Domain::RootDomain, "example.cn"),
                       MakeDomain(router::Domain::Plain, "baidu"),
                       MakeDomain(router::Domain::Regex, "^cdn[0-9]+\\.example\\.com$")}},
                 }));
  // Both lists mix IPv4 and IPv6 ranges.
  dir.WriteBytes("geoip.dat", GeoIPBytes({
                                  {"PRIVATE", {"10.0.0.0/8", "192.168.0.0/16", "fc00::/7"}},
                                  {"CN", {"1.0.1.0/24", "240e::/18"}},
                              }));
}

}  // namespace zerran::testing
