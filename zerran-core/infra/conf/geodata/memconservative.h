#pragma once
// "memconservative": reads only the wanted entry of a file (see scan.h), so that a request costs
// about one entry in memory instead of the whole decoded file, and gives freed memory back to the
// system after every load.
//
// Entries are cached for the loader's life under the lower-cased full path + ":" + code. The cache
// keeps each entry in its serialised form: that is several times smaller than the decoded lists,
// which the rules own and keep anyway; a cache hit is decoded again without touching the file.
#include <mutex>
#include <string>
#include <unordered_map>

#include "zerran-core/infra/conf/geodata/loader.h"

namespace zerran::infra::conf::geodata {

class MemConservativeLoader final : public LoaderImplementation {
 public:
  // Failures are wrapped as "failed to decode geodata file: " + file. When the scan cannot find
  // the entry the whole file is decoded instead; a miss there fails with "country code " + code +
  // " not found in " + file (sites: "list " + list + " not found in " + file).
  Result<CIDRList> LoadIP(std::string_view file, std::string_view code) override;
  Result<DomainList> LoadSite(std::string_view file, std::string_view list) override;

 private:
  using Cache = std::unordered_map<std::string, std::string>;
  std::mutex mu_;
  Cache ip_cache_;
  Cache site_cache_;
};

}  // namespace zerran::infra::conf::geodata
