#pragma once
// "standard": every request reads and decodes the whole file; nothing is kept between requests.
#include "zerran-core/infra/conf/geodata/loader.h"

namespace zerran::infra::conf::geodata {

class StandardLoader final : public LoaderImplementation {
 public:
  // Failures: "failed to open file: " + file; the decode error; "country not found in " + file +
  // ": " + code.
  Result<CIDRList> LoadIP(std::string_view file, std::string_view code) override;
  // The same, with "list not found in " + file + ": " + list.
  Result<DomainList> LoadSite(std::string_view file, std::string_view list) override;
};

}  // namespace zerran::infra::conf::geodata
