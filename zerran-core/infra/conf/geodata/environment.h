#pragma once
// The loading environment of one configuration build: the geo loader every rule parse of that
// build uses (the routing section and the name servers of the DNS section share it), carried in
// the build's context.
#include <memory>

#include "zerran-core/common/context/context.h"
#include "zerran-core/infra/conf/geodata/loader.h"

namespace zerran::infra::conf::geodata {

struct LoadingEnvironment {
  std::shared_ptr<Loader> geo_loader;
};

// The loader named by "zerran.conf.geoloader" (or ZERRAN_CONF_GEOLOADER), default (also when
// empty) "standard".
// Unknown name: "unable to create geo data loader " with the lookup error inside.
Result<std::shared_ptr<LoadingEnvironment>> NewLoadingEnvironment();

common::Context WithLoadingEnvironment(const common::Context& ctx, std::shared_ptr<LoadingEnvironment> env);

// The context's geo loader; a fresh "standard" one when the context has none.
std::shared_ptr<Loader> GetGeoLoader(const common::Context& ctx);

}  // namespace zerran::infra::conf::geodata
