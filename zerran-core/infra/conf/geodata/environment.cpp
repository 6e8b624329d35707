/*
 * Chooses the geo loader for a configuration build and carries it in the context.
 * NewLoadingEnvironment picks it by name, WithLoadingEnvironment attaches it, and GetGeoLoader
 * fetches it again, so code working under one such context shares a loader.
 */
#include "zerran-core/infra/conf/geodata/environment.h"

#include <cstdio>
#include <cstdlib>

#include "zerran-core/common/platform/env.h"
#include "zerran-core/infra/conf/geodata/errors.h"

namespace zerran::infra::conf::geodata {
namespace {

// Storing and fetching must use this same key.
const common::ContextKey<LoadingEnvironment> kLoadingEnvironment{"conf.loading-environment"};

}  // namespace

Result<std::shared_ptr<LoadingEnvironment>> NewLoadingEnvironment() {
  // A variable set to nothing counts as not set.
  std::string name = common::platform::EnvFlag("zerran.conf.geoloader").value_or("");
  if (name.empty()) name = "standard";
  auto loader = GetGeoDataLoader(name);
  if (!loader) return unexpected(NewError("unable to create geo data loader ").Base(std::move(loader.error())));
  return std::make_shared<LoadingEnvironment>(LoadingEnvironment{std::move(*loader)});
}

common::Context WithLoadingEnvironment(const common::Context& ctx, std::shared_ptr<LoadingEnvironment> env) {
  return ctx.With(kLoadingEnvironment, std::move(env));
}

std::shared_ptr<Loader> GetGeoLoader(const common::Context& ctx) {
  // An environment with a null loader counts as none, so that null is not passed to the caller.
  if (auto* env = ctx.Get(kLoadingEnvironment); env != nullptr && env->geo_loader) return env->geo_loader;
  // The return type has no room for an error, so this lookup either succeeds or ends the process.
  auto standard = GetGeoDataLoader("standard");
  if (!standard) {
    // The built-in loader is always registered; its absence is a broken build.
    std::fprintf(stderr, "%s\n", standard.error().Text().c_str());
    std::abort();
  }
  return std::move(*standard);
}

}  // namespace zerran::infra::conf::geodata
