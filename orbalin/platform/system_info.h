#pragma once
// What the program asks of the machine: the user's home folder, the machine identifier
// and the screen size.
#include <string>

#include "orbalin/platform/result.h"

namespace orbalin::platform {

struct ScreenSize {
  int width = 0;
  int height = 0;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual Result<std::string> HomeDir() = 0;
  virtual Result<std::string> MachineID() = 0;
  virtual Result<ScreenSize> Screen() = 0;
};

}  // namespace orbalin::platform
