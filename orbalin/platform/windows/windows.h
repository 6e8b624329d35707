#pragma once
// The Windows backend: the system's own facilities. The notification-area icon and its menu
// (Shell_NotifyIconW and a popup menu on a hidden window), MessageBoxW of user32.dll, `reg` for
// the per-user proxy values, the MachineGuid registry value, DPAPI, "powershell" for the screen
// size, ShellExecuteW for URLs. Built with mingw-w64 (posix threads) by scripts/windows-check.sh;
// no Win32 type appears in this header.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orbalin/platform/platform.h"

namespace orbalin::platform::windows_backend {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// One argument quoted as CommandLineToArgvW reads it back.
std::wstring QuoteArgument(const std::wstring& argument);

class WinPrograms final : public Programs {
 public:
  Result<> Run(const std::vector<std::string>& argv) override;
  Result<std::string> Output(const std::vector<std::string>& argv) override;
};

class DpapiProtection final : public DataProtection {
 public:
  Result<std::string> Protect(std::string_view plain) override;
  Result<std::string> Unprotect(std::string_view sealed) override;
};

// HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings through `reg`, with the
// arguments one by one.
inline constexpr const char* kInternetSettings = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class RegProxy final : public SystemProxy {
 public:
  explicit RegProxy(std::shared_ptr<Programs> programs) : programs_(std::move(programs)) {}
  Result<> Set(const std::string& host, int port) override;
  Result<> Clear() override;

 private:
  std::shared_ptr<Programs> programs_;
};

class WinSystemInfo final : public SystemInfo {
 public:
  explicit WinSystemInfo(std::shared_ptr<Programs> programs) : programs_(std::move(programs)) {}
  Result<std::string> HomeDir() override;
  Result<std::string> MachineID() override;
  Result<ScreenSize> Screen() override;

 private:
  std::shared_ptr<Programs> programs_;
};

class ShellBrowser final : public Browser {
 public:
  Result<> OpenURL(const std::string& url) override;
};

class WinMessageBox final : public MessageDialog {
 public:
  int Show(const std::string& text, const std::string& caption) override;
};

class WinTray final : public Tray {
 public:
  WinTray();
  ~WinTray() override;
  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override;
  void SetIcon(std::vector<std::uint8_t> icon) override;
  void SetTooltip(std::string tooltip) override;
  std::shared_ptr<MenuItem> AddMenuItem(std::string title, std::string tooltip) override;
  std::shared_ptr<MenuItem> AddMenuItemCheckbox(std::string title, std::string tooltip, bool checked) override;
  void Quit() override;

  struct Impl;

 private:
  std::shared_ptr<MenuItem> Add(ItemState initial);
  std::unique_ptr<Impl> impl_;
};

Platform MakePlatform();

}  // namespace orbalin::platform::windows_backend
