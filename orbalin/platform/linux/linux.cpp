/*
 * Puts the Linux backend together and answers its questions about the machine. MakePlatform picks
 * the GTK or the terminal pair of tray and dialog, then fills the other facilities alike for both;
 * the proxy runs its commands through the same PosixPrograms object that callers get. The home and
 * machine lookups try one source after another and fail only when none gives a value.
 */
#include "orbalin/platform/linux/linux.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "orbalin/platform/headless/terminal.h"
#include "orbalin/platform/linux/data_protection.h"
#include "orbalin/platform/linux/gtk.h"
#include "orbalin/platform/linux/programs.h"
#include "orbalin/platform/linux/system_proxy.h"

namespace orbalin::platform::linux_backend {

Result<std::string> LinuxSystemInfo::HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    return std::string(entry->pw_dir);
  }
  return Fail("$HOME is not defined");
}

Result<std::string> LinuxSystemInfo::MachineID() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    // Extraction with >> drops the trailing newline, and a file that cannot be opened just fails
    // the read, so the loop goes on to the next path.
    if (in >> id && !id.empty()) return id;
  }
  return Fail("no machine identifier in /etc/machine-id");
}

Result<ScreenSize> LinuxSystemInfo::Screen() { return GtkScreen(); }

Result<> XdgBrowser::OpenURL(const std::string& url) { return StartDetached({"xdg-open", url}); }

Platform MakePlatform(const Options& options, bool* graphical) {
  Platform p;
  // The test of options.terminal comes first, so a forced terminal menu does not initialise GTK
  // here.
  bool gtk = !options.terminal && InitGtk();
  if (gtk) {
    p.tray = std::make_shared<GtkTray>();
    p.dialog = std::make_shared<GtkMessageBox>();
  } else {
    p.tray = std::make_shared<headless::TerminalTray>();
    p.dialog = std::make_shared<headless::PrintedDialog>();
  }
  if (graphical) *graphical = gtk;
  p.browser = std::make_shared<XdgBrowser>();
  auto system = std::make_shared<LinuxSystemInfo>();
  p.system = system;
  auto programs = std::make_shared<PosixPrograms>();
  p.programs = programs;
  p.protection = std::make_shared<SealedProtection>(options.key_file);
  std::string config_home;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config_home = xdg;
  } else {
    config_home = system->HomeDir().value_or(".") + "/.config";
  }
  p.proxy = std::make_shared<DesktopProxy>(programs, config_home);
  return p;
}

}  // namespace orbalin::platform::linux_backend
