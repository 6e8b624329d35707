#pragma once
// Load for the HTTP inbound: many CONNECT tunnels at once to an echo server, each carrying random
// bytes that must come back unchanged.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zerran::testing {

struct TunnelTally {
  int intact = 0;   // every byte came back in order
  int refused = 0;  // no tunnel (connect failed or the reply was not 200)
  int damaged = 0;  // the tunnel opened but the bytes did not come back whole
};

// Opens `count` tunnels through the proxy at 127.0.0.1:`proxy_port` to 127.0.0.1:`echo` at once,
// writing `bytes` bytes into each while reading them back; all of it bounded by `limit`.
TunnelTally RunEchoTunnels(std::uint16_t proxy_port, std::uint16_t echo, int count, std::size_t bytes,
                           std::chrono::seconds limit = std::chrono::minutes(8));

// Raises the soft limit of open descriptors to the hard one and returns it.
std::size_t RaiseDescriptorLimit();

// The number in the environment variable, or `fallback` when it is not set.
long EnvOr(const char* name, long fallback);

}  // namespace zerran::testing
