#include "zerran-core/zerranstart/zerranstart.h"

#include "zerran-core/core/config.pb.h"
#include "zerran-core/infra/conf/config.h"
#include "zerran-core/zerranstart/errors.h"

namespace zerran::zerranstart {

Result<std::shared_ptr<core::Server>> StartZerran(std::string_view json) {
  auto doc = infra::conf::DecodeJSONConfig(json);
  if (!doc) return unexpected(std::move(doc.error()));
  auto config = doc->Build();
  if (!config) return unexpected(std::move(config.error()));
  auto server = core::Instance::New(*config);
  if (!server) return unexpected(NewError("failed to create server").Base(std::move(server.error())));
  return std::shared_ptr<core::Server>(std::move(*server));
}

}  // namespace zerran::zerranstart
