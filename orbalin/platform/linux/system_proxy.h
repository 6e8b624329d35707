#pragma once
// The desktop proxy setting on Linux. GNOME (and the desktops that read its settings) through
// `gsettings`, org.gnome.system.proxy; KDE through ~/.config/kioslaverc, [Proxy Settings], then the
// signal that makes KIO read it again. Where both exist both are set. Programs run with argument
// lists, never through a shell.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orbalin/platform/programs.h"
#include "orbalin/platform/system_proxy.h"

namespace orbalin::platform::linux_backend {

class DesktopProxy final : public SystemProxy {
 public:
  // `config_home` is $XDG_CONFIG_HOME (or ~/.config), where kioslaverc lives.
  DesktopProxy(std::shared_ptr<Programs> programs, std::string config_home);

  Result<> Set(const std::string& host, int port) override;
  Result<> Clear() override;
  // GNOME's six proxy keys and KDE's four, as JSON: {"gnome": {"<schema> <key>": value}, "kde": {...}}.
  Result<std::string> Save() override;
  Result<> Restore(const std::string& saved) override;
  Result<bool> PointsAt(const std::string& host, int port) override;

  bool HasGnome();
  bool HasKde();
  std::string KioslavercPath() const { return config_home_ + "/kioslaverc"; }

 private:
  Result<> Gsettings(const std::string& schema, const std::string& key, const std::string& value);
  Result<std::string> GsettingsGet(const std::string& schema, const std::string& key);
  // Sets each key in the proxy section; a key without a value is removed.
  using KioValues = std::vector<std::pair<std::string, std::optional<std::string>>>;
  Result<> WriteKioslaverc(const KioValues& values);
  // The proxy section's value of `key`, or nothing.
  std::optional<std::string> KioslavercValue(const std::string& key);

  std::shared_ptr<Programs> programs_;
  std::string config_home_;
};

// Hosts that never go through the proxy.
inline constexpr const char* kBypassGnome = "['localhost', '127.0.0.0/8', '::1']";
inline constexpr const char* kBypassKde = "localhost,127.0.0.0/8,::1";

}  // namespace orbalin::platform::linux_backend
