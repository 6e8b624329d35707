#pragma once
// The Linux backend, put together: the GTK tray and dialogs when a display answers, the terminal
// menu otherwise; the rest of the facilities are the same either way.
#include <string>

#include "orbalin/platform/browser.h"
#include "orbalin/platform/platform.h"
#include "orbalin/platform/system_info.h"

namespace orbalin::platform::linux_backend {

class LinuxSystemInfo final : public SystemInfo {
 public:
  Result<std::string> HomeDir() override;
  Result<std::string> MachineID() override;
  Result<ScreenSize> Screen() override;
};

// xdg-open, not waited for: with some browsers it returns only when the browser ends.
class XdgBrowser final : public Browser {
 public:
  Result<> OpenURL(const std::string& url) override;
};

struct Options {
  std::string key_file;         // the data key's file when no keyring answers
  bool terminal = false;        // the terminal menu even when a display answers
};

// Initialises GTK on the calling thread when a display answers (it must be the thread that then
// runs the tray). `graphical` tells which tray was made.
Platform MakePlatform(const Options& options, bool* graphical = nullptr);

}  // namespace orbalin::platform::linux_backend
