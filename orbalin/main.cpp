// orbalin: the desktop program (Part 1.1). Fixes the configuration folder, picks the platform
// backend (the GTK tray when a display answers, the terminal menu otherwise) and runs the entry.
//
// The web server, the reporter, the app window and the proxy switch land in issues of their own;
// until each does, a stand-in below keeps the program usable and harmless: the sign-in page opens
// in the default browser, and the system proxy is left as the user has it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "orbalin/config/config.h"
#include "orbalin/config/settings.h"
#include "orbalin/log/log.h"
#include "orbalin/platform/linux/linux.h"
#include "orbalin/shell/entry.h"
#include "orbalin/shell/icon.h"

namespace {

orbalin::shell::Services StandIns(const orbalin::platform::Platform& platform) {
  using orbalin::shell::Channel;
  using orbalin::shell::Unit;
  orbalin::shell::Services s;
  s.install_on_login = [](orbalin::shell::SignInHook) {};
  s.start_http_server = [](Channel<Unit>&) { orbalin::log::Println("web server: not part of this build yet"); };
  s.start_stat = [](Channel<Unit>&, Channel<std::string>&) {};
  auto browser = platform.browser;
  s.load_window = [browser](const std::string& address) { return browser->OpenURL(address); };
  s.close_window = [] {};
  s.start_proxy = [](const orbalin::shell::store_json&) {
    orbalin::log::Println("proxy switch: not part of this build yet");
    return false;
  };
  s.stop_proxy = [] {
    orbalin::config::SetStatus(orbalin::config::kStopped);
    return true;
  };
  s.unset_proxy = [] { return orbalin::platform::Result<>{}; };
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  bool terminal = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--terminal") == 0) {
      terminal = true;
    } else {
      std::fprintf(stderr, "usage: %s [--terminal]\n", argv[0]);
      return 2;
    }
  }
  orbalin::platform::linux_backend::LinuxSystemInfo system;
  std::string dir = orbalin::config::InitConfigureDir(system.HomeDir());
  bool graphical = false;
  auto platform = orbalin::platform::linux_backend::MakePlatform(
      {.key_file = dir + "/store.key", .terminal = terminal}, &graphical);
  orbalin::shell::EntryOptions options{
      .config_dir = dir,
      .settings_path = orbalin::config::SettingsPath(dir),
      .icon = orbalin::shell::TrayIcon(),
  };
  auto services = StandIns(platform);
  if (!graphical) std::printf("orbalin: no display, the tray menu is on this terminal\n");
  return orbalin::shell::Main(options, std::move(platform), std::move(services));
}
