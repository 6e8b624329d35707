/*
 * Owns at most one running server and replaces it on request. Start closes the old server, builds
 * the next through the starter and keeps it only once it runs; InboundTraffic sums that server's
 * counters. One lock covers both, so a traffic reading waits while a start is under way.
 */
#include "orbalin/pkg/zerran/engine.h"

#include "zerran-core/zerranstart/zerranstart.h"

namespace orbalin::pkg::zerran {

Engine::Engine(Starter starter) : starter_(std::move(starter)) {
  if (!starter_) starter_ = [](std::string_view json) { return ::zerran::zerranstart::StartZerran(json); };
}

Engine::~Engine() {
  if (server_) (void)server_->Close();
}

::zerran::Result<void> Engine::Start(std::string_view json) {
  std::lock_guard lock(lock_);
  // Dropped before the build, so after a failed start no server is held and InboundTraffic gives
  // nothing.
  if (server_) {
    (void)server_->Close();
    server_.reset();
  }
  auto server = starter_(json);
  if (!server) return ::zerran::unexpected(std::move(server.error()));
  if (auto r = (*server)->Start(); !r) {
    // Unlike a dropped server, a closed one frees the ports it already listens on.
    (void)(*server)->Close();
    return r;
  }
  server_ = std::move(*server);
  return {};
}

std::optional<Engine::Traffic> Engine::InboundTraffic() {
  std::lock_guard lock(lock_);
  if (!server_) return std::nullopt;
  Traffic total;
  for (const char* tag : {"http", "socks"}) {
    const std::string prefix = std::string("inbound>>>") + tag + ">>>traffic>>>";
    // A counter that cannot be read adds 0.
    total.up += ::zerran::zerranstart::CounterValue(*server_, prefix + "uplink").value_or(0);
    total.down += ::zerran::zerranstart::CounterValue(*server_, prefix + "downlink").value_or(0);
  }
  return total;
}

Engine& ProcessEngine() {
  static Engine* engine = new Engine;
  return *engine;
}

}  // namespace orbalin::pkg::zerran
