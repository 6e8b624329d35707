// Checks of the Windows platform backend, built with mingw-w64 and run under wine64 by
// scripts/windows-check.sh (GoogleTest has no mingw build here, so a few lines of our own report).
// Data protection round trip; the registry proxy values set and cleared through `reg`; deleting a
// missing ProxyServer fails after ProxyEnable is off, as it must; arguments reach a program
// as they were given.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "orbalin/platform/windows/windows.h"

using namespace orbalin::platform::windows_backend;

namespace {

int passed = 0, failed = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  (ok ? passed : failed)++;
}

// A value under HKCU\...\Internet Settings read directly: "" when absent.
std::string ReadValue(const wchar_t* name, DWORD* dword) {
  BYTE data[512];
  DWORD size = sizeof data, type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", name,
                   RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS) {
    return "";
  }
  if (type == REG_DWORD) {
    *dword = *reinterpret_cast<DWORD*>(data);
    return "dword";
  }
  return Narrow(reinterpret_cast<wchar_t*>(data));
}

}  // namespace

int main() {
  // Data protection.
  DpapiProtection dpapi;
  const std::string secret = R"({"username":"alice","password":"pa55-w0rd-secret"})";
  auto sealed = dpapi.Protect(secret);
  Check(sealed.has_value(), "DPAPI protects");
  if (sealed) {
    Check((*sealed)[0] != '{', "a protected value never begins with '{'");
    Check(sealed->find("pa55-w0rd-secret") == std::string::npos, "the protected value hides the password");
    auto opened = dpapi.Unprotect(*sealed);
    Check(opened && *opened == secret, "DPAPI round trip");
    std::string damaged = *sealed;
    damaged[damaged.size() / 2] ^= 0x55;
    Check(!dpapi.Unprotect(damaged), "a damaged value does not open");
  }

  // The registry proxy through reg.
  auto programs = std::make_shared<WinPrograms>();
  RegProxy proxy(programs);
  DWORD enable = 99;
  auto set = proxy.Set("127.0.0.1", 2081);
  Check(set.has_value(), "reg sets the proxy" + (set ? std::string() : ": " + set.error().text));
  Check(ReadValue(L"ProxyEnable", &enable) == "dword" && enable == 1, "ProxyEnable is 1");
  Check(ReadValue(L"ProxyServer", &enable) == "127.0.0.1:2081", "ProxyServer is 127.0.0.1:2081");
  auto cleared = proxy.Clear();
  Check(cleared.has_value(), "reg clears the proxy");
  Check(ReadValue(L"ProxyEnable", &enable) == "dword" && enable == 0, "ProxyEnable is 0 after the clear");
  Check(ReadValue(L"ProxyServer", &enable).empty(), "ProxyServer is deleted");
  enable = 99;
  auto again = proxy.Clear();
  Check(!again && again.error().text == "exit status 1",
        "clearing with no ProxyServer fails at the delete: " + (again ? std::string("no error") : again.error().text));
  Check(ReadValue(L"ProxyEnable", &enable) == "dword" && enable == 0, "...after ProxyEnable was switched off");

  // Arguments are passed one by one, spaces and quotes included.
  auto quoted = programs->Run({"reg", "add", "HKCU\\Software\\OrbalinCheck", "/v", "Text", "/t", "REG_SZ", "/d",
                               "a \"b\" c\\", "/f"});
  BYTE data[256];
  DWORD size = sizeof data;
  bool read = RegGetValueW(HKEY_CURRENT_USER, L"Software\\OrbalinCheck", L"Text", RRF_RT_REG_SZ, nullptr, data,
                           &size) == ERROR_SUCCESS;
  Check(quoted && read && Narrow(reinterpret_cast<wchar_t*>(data)) == "a \"b\" c\\",
        "an argument with spaces, quotes and a trailing backslash arrives whole");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\OrbalinCheck");
  auto missing = programs->Run({"orbalin-no-such-program"});
  Check(!missing && missing.error().text.rfind("exec: \"orbalin-no-such-program\": ", 0) == 0,
        "a program that cannot start: " + (missing ? std::string("started") : missing.error().text));

  // Machine facts.
  WinSystemInfo system(programs);
  auto id = system.MachineID();
  Check(id && id->size() == 36, "MachineGuid: " + (id ? *id : id.error().text));
  Check(system.HomeDir().has_value(), "the home folder");

  // The tray: its run loop calls the ready callback in a thread of its own, items are made and
  // updated from there (handed to the tray's thread), a click notice arrives, Quit ends Run and
  // the exit callback follows. A watchdog quits if anything hangs.
  WinTray tray;
  std::atomic<bool> exited{false}, clicked{false};
  std::shared_ptr<orbalin::platform::MenuItem> item;
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !exited; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tray.Quit();
  });
  tray.Run(
      [&] {
        tray.SetTooltip("Orbalin 客服电话: 400-123-4567");
        std::vector<std::uint8_t> no_icon;
        tray.SetIcon(no_icon);
        item = tray.AddMenuItemCheckbox("系统代理", "", false);
        item->Disable();
        item->Update();
        item->Enable();
        item->Check();
        item->Update();
        item->Clicked().Post(orbalin::platform::Unit{});  // as the menu's WM_COMMAND does
        clicked = item->Clicked().Receive().has_value();
        tray.Quit();
        tray.Quit();  // twice is fine
      },
      [&] { exited = true; });
  watchdog.join();
  Check(exited && clicked && item && item->Checked(), "the tray runs, takes items and updates, and quits");

  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
