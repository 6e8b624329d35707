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

  // The user's settings as they stand, as text that Restore puts back. Empty where the backend
  // keeps nothing to put back (then clearing is all there is).
  virtual Result<std::string> Save() { return std::string(); }
  // Puts back what Save gave.
  virtual Result<> Restore(const std::string& saved) {
    (void)saved;
    return Clear();
  }
  // Whether the settings now send traffic to host:port. A backend that cannot tell says yes, so
  // that clearing at start-up goes ahead.
  virtual Result<bool> PointsAt(const std::string& host, int port) {
    (void)host, (void)port;
    return true;
  }
};

}  // namespace orbalin::platform
