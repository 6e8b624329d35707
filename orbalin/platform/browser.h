#pragma once
// Opening a URL in the user's default browser.
#include <string>

#include "orbalin/platform/result.h"

namespace orbalin::platform {

class Browser {
 public:
  virtual ~Browser() = default;
  virtual Result<> OpenURL(const std::string& url) = 0;
};

}  // namespace orbalin::platform
