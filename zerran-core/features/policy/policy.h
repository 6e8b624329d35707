#pragma once
// Per-level session limits and the system switches for handler counters.
#include <chrono>
#include <cstdint>

#include "zerran-core/common/context/context.h"
#include "zerran-core/features/feature.h"

namespace zerran::features::policy {

using Duration = std::chrono::steady_clock::duration;

struct Timeout {
  Duration Handshake{};
  Duration ConnectionIdle{};
  Duration UplinkOnly{};
  Duration DownlinkOnly{};
};

struct UserStats {
  bool UserUplink = false;
  bool UserDownlink = false;
};

// −1 unlimited, 0 no buffering beyond one write, n > 0 a limit of n bytes.
struct BufferPolicy {
  std::int32_t PerConnection = 0;
};

struct Session {
  Timeout Timeouts;
  UserStats Stats;
  BufferPolicy Buffer;
};

struct SystemStats {
  bool InboundUplink = false;
  bool InboundDownlink = false;
  bool OutboundUplink = false;
  bool OutboundDownlink = false;
};

struct System {
  SystemStats Stats;
  BufferPolicy Buffer;
};

class Manager : public FeatureInterface<Manager> {
 public:
  virtual Session ForLevel(std::uint32_t level) const = 0;
  virtual System ForSystem() const = 0;
};

// The per-connection buffer of the process, read once from "zerran.ray.buffer.size" (MiB):
// unset or not a number gives 512 KiB, 0 unlimited (−1), n gives n MiB.
std::int32_t DefaultBufferSize();
// Reads the size from an environment value as above; exposed for the start-up reading and tests.
std::int32_t BufferSizeFromEnv(const char* value);

// Handshake 60 s, idle 300 s, 1 s for each one-way linger, no user counters, the process buffer.
Session SessionDefault();

// Handlers carry their session's buffer policy in the request context, so that the pipes of the
// connection are sized from it; without one the process default applies.
zerran::common::Context ContextWithBufferPolicy(const zerran::common::Context& ctx, BufferPolicy policy);
BufferPolicy BufferPolicyFromContext(const zerran::common::Context& ctx);

// The manager of an engine without a "policy" section; level 1 may idle twice as long.
class DefaultManager final : public PassiveFeature<Manager> {
 public:
  Session ForLevel(std::uint32_t level) const override {
    Session s = SessionDefault();
    if (level == 1) s.Timeouts.ConnectionIdle = std::chrono::seconds(600);
    return s;
  }
  System ForSystem() const override { return {}; }
};

}  // namespace zerran::features::policy
