#pragma once
// Installs itself as the process-wide log handler for the life of a test and keeps the texts.
#include <mutex>
#include <string>
#include <vector>

#include "zerran-core/common/log/log.h"

namespace zerran::testing {

class CaptureLog {
 public:
  CaptureLog();
  ~CaptureLog();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& text) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace zerran::testing
