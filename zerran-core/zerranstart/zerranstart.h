#pragma once
// The library entry: a JSON document in, an engine (not yet started) out.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zerran-core/core/instance.h"

namespace zerran::zerranstart {

// Decodes and builds the document and creates the engine; "failed to create server" when the
// engine cannot be made from the built configuration.
Result<std::shared_ptr<core::Server>> StartZerran(std::string_view json);

// The value of the engine's counter `name`, read without resetting it; nothing when the engine
// keeps no such counter (or no statistics at all).
std::optional<std::int64_t> CounterValue(const core::Server& server, const std::string& name);

}  // namespace zerran::zerranstart
