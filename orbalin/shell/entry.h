#pragma once
// The process entry up to the tray, with everything it touches handed in so that tests
// run it whole: log file, settings, single-instance checks, store, clearing the system proxy,
// the queues and the tray.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orbalin/platform/platform.h"
#include "orbalin/shell/controller.h"
#include "orbalin/shell/services.h"

namespace orbalin::shell {

namespace text {
inline constexpr const char* kAlreadySignedIn = "已经登录";
inline constexpr const char* kAlreadyRunning = "登录器可能已在运行，请检查电脑右下角托盘";
}  // namespace text

struct EntryOptions {
  std::string config_dir;      // fixed before the entry (config::InitConfigureDir)
  std::string settings_path;   // config::SettingsPath(config_dir)
  std::vector<std::uint8_t> icon;
  // The single-instance checks: the engine's HTTP proxy port, then the web UI's.
  int proxy_port = 2081;
  int web_port = 8304;
  std::string web_address = kWebAddress;
  // Tests watch the controller's events.
  std::function<void(int source)> handled;
  // Tests reach the controller (and its sign-in hook) once it exists.
  std::function<void(std::shared_ptr<TrayController>)> started;
};

// Something accepts connections on 127.0.0.1:port.
bool Listening(int port);

// checkSystem: the single-instance checks, then opening the store. The error's text is what the
// message box shows.
platform::Result<> CheckSystem(const EntryOptions& options, std::shared_ptr<platform::DataProtection> protection);

// Runs the program until the tray quits; the process's exit status.
int Main(const EntryOptions& options, platform::Platform platform, Services services);

}  // namespace orbalin::shell
