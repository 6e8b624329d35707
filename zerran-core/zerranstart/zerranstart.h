#pragma once
// The library entry: a JSON document in, an engine (not yet started) out.
#include <memory>
#include <string_view>

#include "zerran-core/core/instance.h"

namespace zerran::zerranstart {

// Decodes and builds the document and creates the engine; "failed to create server" when the
// engine cannot be made from the built configuration.
Result<std::shared_ptr<core::Server>> StartZerran(std::string_view json);

}  // namespace zerran::zerranstart
