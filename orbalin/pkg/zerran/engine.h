#pragma once
// The desktop's hold on the engine: one engine per process. Starting a new one closes the one held
// before the new one is built, so their listeners never overlap.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "zerran-core/core/instance.h"

namespace orbalin::pkg::zerran {

using Server = ::zerran::core::Server;
using Starter = std::function<::zerran::Result<std::shared_ptr<Server>>(std::string_view json)>;

class Engine {
 public:
  // `starter` builds an engine from a configuration document; by default the engine library's.
  explicit Engine(Starter starter = {});
  // Closes the held engine.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Closes the held engine (its error is ignored), builds and starts a new one and holds it. A
  // new engine that fails to start is closed, so that what it already opened is released.
  ::zerran::Result<void> Start(std::string_view json);

  // The bytes the local inbounds ("http" and "socks") have carried up and down so far, read
  // without resetting anything (the reporter reads and resets the outbound's counters); nothing
  // while no engine runs.
  struct Traffic {
    std::int64_t up = 0;
    std::int64_t down = 0;
  };
  std::optional<Traffic> InboundTraffic();

 private:
  Starter starter_;
  std::mutex lock_;
  std::shared_ptr<Server> server_;
};

// The process's engine. Never destroyed: it goes with the process, not with the static objects
// that the engine's own threads may still use at exit.
Engine& ProcessEngine();

}  // namespace orbalin::pkg::zerran
