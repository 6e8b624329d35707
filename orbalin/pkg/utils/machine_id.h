#pragma once
// The machine identifier sent with every sign-in. The platform layer knows where it lives
// (MachineGuid on Windows, /etc/machine-id on Linux); the entry installs its reader here once.
#include <functional>
#include <string>

#include "orbalin/pkg/utils/result.h"

namespace orbalin::pkg::utils {

using MachineIDReader = std::function<Result<std::string>()>;

void SetMachineIDReader(MachineIDReader reader);

// The identifier, or empty text when no reader is installed or it fails: the sign-in goes on
// without one.
std::string MachineID();

}  // namespace orbalin::pkg::utils
