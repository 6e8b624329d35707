#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

#include "orbalin/platform/programs.h"

namespace orbalin::platform::linux_backend {

class PosixPrograms final : public Programs {
 public:
  Result<> Run(const std::vector<std::string>& argv) override;
  Result<std::string> Output(const std::vector<std::string>& argv) override;
};

// Starts argv without waiting for it; a thread of its own reaps it.
Result<> StartDetached(const std::vector<std::string>& argv);

}  // namespace orbalin::platform::linux_backend
