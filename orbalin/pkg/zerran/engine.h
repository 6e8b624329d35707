#pragma once
// The desktop's hold on the engine: one engine per process. Starting a new one closes the one held
// before the new one is built, so their listeners never overlap.
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "zerran-core/core/instance.h"

namespace orbalin::pkg::zerran {

using Server = ::zerran::core::Server;
using Starter = std::function<::zerran::Result<std::shared_ptr<Server>>(std::string_view json)>;

class Engine {
 public:
  // `starter` builds an engine from a configuration document; by default the engine library's.
  explicit Engine(Starter starter = {});

  // Closes the held engine (its error is ignored), builds and starts a new one and holds it. A
  // new engine that fails to start is closed, so that what it already opened is released.
  ::zerran::Result<void> Start(std::string_view json);

 private:
  Starter starter_;
  std::mutex lock_;
  std::shared_ptr<Server> server_;
};

// The process's engine.
Engine& ProcessEngine();

}  // namespace orbalin::pkg::zerran
