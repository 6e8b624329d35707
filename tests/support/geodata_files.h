#pragma once
// Small geo data files for tests: a temporary asset folder named by "zerran.location.asset" for
// the life of the fixture, and writers for geosite/geoip files in the data files' format.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zerran-core/app/router/config.pb.h"

namespace zerran::testing {

namespace router = ::zerran::core::app::router;

// Sets an environment variable for its own life and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh temporary folder, removed with its files at the end, set as the asset folder.
class TempAssetDir {
 public:
  TempAssetDir();
  TempAssetDir(const TempAssetDir&) = delete;
  TempAssetDir& operator=(const TempAssetDir&) = delete;
  ~TempAssetDir();

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void WriteBytes(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
  std::optional<ScopedEnv> env_;
};

router::Domain MakeDomain(router::Domain::Type type, std::string value, std::initializer_list<std::string> attrs = {});
// "10.0.0.0/8", "::1/128"; fatal on a malformed text.
router::CIDR MakeCIDR(const std::string& text);

struct SiteEntry {
  std::string code;
  std::vector<router::Domain> domains;
};
struct IPEntry {
  std::string code;
  std::vector<std::string> cidrs;
};
std::string GeoSiteBytes(const std::vector<SiteEntry>& entries);
std::string GeoIPBytes(const std::vector<IPEntry>& entries);

// geosite.dat with "category-ads-all" and "cn", geoip.dat with "private" and "cn": the lists the
// desktop template names.
void WriteDesktopGeoFiles(const TempAssetDir& dir);

}  // namespace zerran::testing
