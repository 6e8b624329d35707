#pragma once
// Geo loaders: the domain and IP range lists of geosite.dat / geoip.dat (or of any such file in
// the asset folder), read by one of the registered implementations.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/repeated_ptr_field.h>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::infra::conf::geodata {

namespace router = ::zerran::core::app::router;
using CIDRList = google::protobuf::RepeatedPtrField<router::CIDR>;
using DomainList = google::protobuf::RepeatedPtrField<router::Domain>;

// One way of reading the files. `file` is a name inside the asset folder; codes and list names are
// matched ignoring case. The lists are handed over, not shared: rules keep them.
class LoaderImplementation {
 public:
  virtual ~LoaderImplementation() = default;
  virtual Result<CIDRList> LoadIP(std::string_view file, std::string_view code) = 0;
  virtual Result<DomainList> LoadSite(std::string_view file, std::string_view list) = 0;
};

class Loader {
 public:
  explicit Loader(std::unique_ptr<LoaderImplementation> impl) : impl_(std::move(impl)) {}

  // LoadGeoSiteWithAttr on "geosite.dat".
  Result<DomainList> LoadGeoSite(std::string_view list_with_attr);
  // "name@attr1@attr2": the domains of list "name" that carry every attribute named (keys compared
  // ignoring case, values not looked at), in file order. Empty attribute names are dropped; an
  // empty list name fails with "empty listname in rule: " + list_with_attr.
  Result<DomainList> LoadGeoSiteWithAttr(std::string_view file, std::string_view list_with_attr);
  // LoadIP on "geoip.dat".
  Result<CIDRList> LoadGeoIP(std::string_view code);
  Result<CIDRList> LoadIP(std::string_view file, std::string_view code) { return impl_->LoadIP(file, code); }
  Result<DomainList> LoadSite(std::string_view file, std::string_view list) { return impl_->LoadSite(file, list); }

 private:
  std::unique_ptr<LoaderImplementation> impl_;
};

using LoaderConstructor = std::function<std::unique_ptr<LoaderImplementation>()>;

// Names known from the start: "standard" and "memconservative". Registering a taken name is a
// programming error.
void RegisterLoaderImplementation(std::string name, LoaderConstructor constructor);

// A loader around a fresh implementation. Unknown name: "unable to locate GeoData loader " + name.
Result<std::shared_ptr<Loader>> GetGeoDataLoader(std::string_view name);

}  // namespace zerran::infra::conf::geodata
