#pragma once
// Stages that adjust a decoded document before it is built; a failing stage rejects the document.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zerran-core/common/errors/errors.h"

namespace zerran::infra::conf {

struct Config;

using PostProcessingStage = std::function<Result<void>(Config&)>;

// Name -> stage, in the order they run. Holds "FakeDNS".
const std::vector<std::pair<std::string, PostProcessingStage>>& PostProcessingStages();

}  // namespace zerran::infra::conf
