#pragma once
// The system proxy setting: point the user's proxy at the engine's HTTP inbound, or
// clear it. On Windows the per-user registry values through `reg`; on Linux GNOME's gsettings and
// KDE's kioslaverc, both where both exist.
#include <string>

#include "orbalin/platform/result.h"

namespace orbalin::platform {

class SystemProxy {
 public:
  virtual ~SystemProxy() = default;
  // Sets the HTTP (and HTTPS) proxy to host:port. The first failing step ends it with its cause.
  virtual Result<> Set(const std::string& host, int port) = 0;
  // Switches the proxy off. The first failing step ends it with its cause.
  virtual Result<> Clear() = 0;
};

}  // namespace orbalin::platform
