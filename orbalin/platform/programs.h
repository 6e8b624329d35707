#pragma once
// Running a system program with an argument list (never through a shell) and waiting for it.
#include <string>
#include <vector>

#include "orbalin/platform/result.h"

namespace orbalin::platform {

class Programs {
 public:
  virtual ~Programs() = default;
  // Runs argv[0] (looked up on the PATH) with the rest as its arguments and waits. A program that
  // cannot be started fails with the system's text; a non-zero exit with "exit status N".
  virtual Result<> Run(const std::vector<std::string>& argv) = 0;
  // As Run, and returns what the program wrote to its standard output.
  virtual Result<std::string> Output(const std::vector<std::string>& argv) = 0;
};

}  // namespace orbalin::platform
