// orbalin: the desktop program. Fixes the configuration folder, picks the platform
// backend (the GTK tray when a display answers, the terminal menu otherwise) and runs the entry
// with the program's parts.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "orbalin/config/config.h"
#include "orbalin/config/settings.h"
#include "orbalin/log/log.h"
#include "orbalin/platform/linux/linux.h"
#include "orbalin/shell/entry.h"
#include "orbalin/program/services.h"
#include "orbalin/shell/icon.h"

int main(int argc, char** argv) {
  // SIGINT and SIGTERM quit as the quit item does, so that the proxy is stopped first. They are
  // taken by one thread with sigwait; every other thread (GTK's too) inherits the blocked mask.
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGINT);
  sigaddset(&quit_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);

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
  auto controller = std::make_shared<std::shared_ptr<orbalin::shell::TrayController>>();
  auto controller_lock = std::make_shared<std::mutex>();
  options.started = [controller, controller_lock](std::shared_ptr<orbalin::shell::TrayController> made) {
    std::lock_guard lock(*controller_lock);
    *controller = std::move(made);
  };
  std::thread([quit_signals, controller, controller_lock, tray = platform.tray] {
    int signal = 0;
    if (sigwait(&quit_signals, &signal) != 0) return;
    orbalin::log::Println(std::string("signal ") + strsignal(signal) + ": quit");
    std::lock_guard lock(*controller_lock);
    if (*controller) {
      (*controller)->RequestQuit();
    } else {
      tray->Quit();
    }
  }).detach();
  auto services = orbalin::program::ProgramServices(platform, dir, graphical);
  if (!graphical) std::printf("orbalin: no display, the tray menu is on this terminal\n");
  return orbalin::shell::Main(options, std::move(platform), std::move(services));
}
