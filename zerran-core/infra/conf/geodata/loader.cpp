/*
 * Turns a list name into domains or IP ranges through a file reader picked by name. A registry
 * guarded by one mutex maps names to constructors; GetGeoDataLoader looks a name up there and
 * wraps a fresh implementation in a Loader. The Loader leaves the file reading to that
 * implementation and adds the attribute filter for domain lists on top, so the filter works the
 * same whichever reader is behind it.
 */
#include "zerran-core/infra/conf/geodata/loader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "zerran-core/infra/conf/geodata/errors.h"
#include "zerran-core/infra/conf/geodata/memconservative.h"
#include "zerran-core/infra/conf/geodata/standard.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::infra::conf::geodata {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, LoaderConstructor, std::less<>> constructors{
      {"standard", [] { return std::make_unique<StandardLoader>(); }},
      {"memconservative", [] { return std::make_unique<MemConservativeLoader>(); }},
  };
};

// Built on the first call, so a registration made while static objects are being set up already
// finds the two built-in names in place.
Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

// An empty list of names is met by any domain.
bool HasEveryAttribute(const router::Domain& domain, const std::vector<std::string>& names) {
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
    return std::any_of(domain.attribute().begin(), domain.attribute().end(),
                       [&](const router::Domain::Attribute& a) { return common::strings::EqualFold(a.key(), name); });
  });
}

}  // namespace

Result<DomainList> Loader::LoadGeoSite(std::string_view list_with_attr) {
  return LoadGeoSiteWithAttr("geosite.dat", list_with_attr);
}

Result<DomainList> Loader::LoadGeoSiteWithAttr(std::string_view file, std::string_view list_with_attr) {
  std::vector<std::string_view> parts;
  // Cuts at each '@': "cn@Ads@ " gives "cn", "Ads" and " ", which after trimming leaves list "cn"
  // and the single attribute "ads". Even empty input yields one part, so parts.front() is valid.
  for (std::string_view rest = list_with_attr;;) {
    const auto at = rest.find('@');
    parts.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest = rest.substr(at + 1);
  }
  const std::string_view list = common::strings::TrimSpace(parts.front());
  std::vector<std::string> attributes;
  for (auto it = parts.begin() + 1; it != parts.end(); ++it) {
    if (auto name = common::strings::TrimSpace(*it); !name.empty()) attributes.push_back(common::strings::ToLower(name));
  }
  if (list.empty()) return unexpected(NewError("empty listname in rule: ", list_with_attr));

  auto domains = LoadSite(file, list);
  if (!domains || attributes.empty()) return domains;
  // Filtered in place: the kept domains move up in order, the rest are dropped at the end.
  auto end = std::remove_if(domains->begin(), domains->end(),
                            [&](const router::Domain& d) { return !HasEveryAttribute(d, attributes); });
  domains->erase(end, domains->end());
  return domains;
}

Result<CIDRList> Loader::LoadGeoIP(std::string_view code) { return LoadIP("geoip.dat", code); }

void RegisterLoaderImplementation(std::string name, LoaderConstructor constructor) {
  auto& r = GetRegistry();
  std::lock_guard lock(r.mu);
  // emplace gets a copy of the name, not a moved one, because the message below still prints it.
  if (!r.constructors.emplace(name, std::move(constructor)).second) {
    std::fprintf(stderr, "geo data loader %s registered twice\n", name.c_str());
    std::abort();
  }
}

Result<std::shared_ptr<Loader>> GetGeoDataLoader(std::string_view name) {
  auto& r = GetRegistry();
  LoaderConstructor make;
  {
    std::lock_guard lock(r.mu);
    auto it = r.constructors.find(name);
    if (it == r.constructors.end()) return unexpected(NewError("unable to locate GeoData loader ", name));
    // Copied under the lock but run after its release, so a constructor may use the registry
    // itself without a deadlock.
    make = it->second;
  }
  return std::make_shared<Loader>(make());
}

}  // namespace zerran::infra::conf::geodata
