#pragma once
// The program's settings (docs/settings.md), read once at start from settings.json in
// the configuration folder, or from the file the environment variable ORBALIN_SETTINGS names. A
// missing file or key takes the default; there is no built-in service key.
#include <string>

#include "orbalin/platform/result.h"

namespace orbalin::config {

struct Settings {
  std::string service_key;  // 32 hex digits; empty when not set
  std::string login_endpoint = "http://127.0.0.1:8008/v1/user/login/";
  std::string service_base = "http://127.0.0.1:8008";
  std::string website = "https://orbalin.example.com/";
  std::string website_tooltip = "orbalin.example.com";
  std::string support_line = "Orbalin 客服电话: 400-000-0000";
  std::string footer = "© Orbalin";
  std::string pac_address = "http://127.0.0.1:8008/pac.js";
  int report_seconds = 180;
  int account_check_seconds = 300;

  // The 16 bytes of the service key, or the clear message a sign-in shows without one.
  platform::Result<std::string> ServiceKeyBytes() const;
};

inline constexpr const char* kSettingsEnv = "ORBALIN_SETTINGS";

// ORBALIN_SETTINGS when set, otherwise <config_dir>/settings.json.
std::string SettingsPath(const std::string& config_dir);
// The file's settings over the defaults. A missing file gives the defaults; a file that cannot be
// read, is not valid JSON, or holds a key of the wrong kind fails with a text naming the file.
platform::Result<Settings> LoadSettings(const std::string& path);
platform::Result<Settings> ParseSettings(const std::string& text, const std::string& path);

// The settings of this process, fixed by the entry at start.
const Settings& CurrentSettings();
void SetCurrentSettings(Settings settings);

}  // namespace orbalin::config
