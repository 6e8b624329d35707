/*
 * Turns JSON text into a Settings record and holds the one record the process shares. LoadSettings
 * reads the file and hands its text to ParseSettings, which lays the keys it finds over the
 * defaults. Neither touches the shared record; a caller publishes a result through
 * SetCurrentSettings.
 */
#include "orbalin/config/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

namespace orbalin::config {
namespace {

std::mutex current_lock;
Settings current;

bool IsHex(const std::string& text) {
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

platform::Result<std::string> Settings::ServiceKeyBytes() const {
  if (service_key.empty()) {
    return platform::Fail("没有服务密钥: 请在 settings.json 中设置 \"serviceKey\" (32 位十六进制数字)");
  }
  std::string bytes;
  // Two digits make one byte: "1f" becomes 0x1F, so 32 digits give 16 bytes. std::stoi throws when
  // it finds no digit to convert, so the key must already have passed the hex check in
  // ParseSettings.
  for (std::size_t i = 0; i + 1 < service_key.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(service_key.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string SettingsPath(const std::string& config_dir) {
  // A variable that is set but empty counts as not set.
  if (const char* named = std::getenv(kSettingsEnv); named && *named) return named;
  return config_dir + "/settings.json";
}

platform::Result<Settings> ParseSettings(const std::string& text, const std::string& path) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return platform::Fail("设置文件 " + path + " 有错误: " + e.what());
  }
  if (!doc.is_object()) return platform::Fail("设置文件 " + path + " 有错误: 应是一个 JSON 对象");
  Settings s;
  std::string problem;
  // Once problem holds a text, later calls return at once, so the error names the first bad key in
  // the order of the calls below.
  auto text_key = [&](const char* key, std::string& into) {
    auto it = doc.find(key);
    if (it == doc.end() || !problem.empty()) return;
    if (!it->is_string()) {
      problem = std::string("\"") + key + "\" 应是字符串";
      return;
    }
    into = it->get<std::string>();
  };
  auto seconds_key = [&](const char* key, int& into) {
    auto it = doc.find(key);
    if (it == doc.end() || !problem.empty()) return;
    // The value is compared as long long before it is narrowed, so a number too big for int is
    // refused rather than cut. The limit of 366 days is 31622400 seconds, which fits an int.
    if (!it->is_number_integer() || it->get<long long>() <= 0 || it->get<long long>() > 86400 * 366) {
      problem = std::string("\"") + key + "\" 应是正整数 (秒)";
      return;
    }
    into = it->get<int>();
  };
  text_key("serviceKey", s.service_key);
  text_key("loginEndpoint", s.login_endpoint);
  text_key("serviceBase", s.service_base);
  text_key("website", s.website);
  text_key("websiteTooltip", s.website_tooltip);
  text_key("supportLine", s.support_line);
  text_key("footer", s.footer);
  text_key("pacAddress", s.pac_address);
  seconds_key("reportSeconds", s.report_seconds);
  seconds_key("accountCheckSeconds", s.account_check_seconds);
  // An empty key passes, since it means not set; ServiceKeyBytes reports that when the key is
  // needed.
  if (problem.empty() && !s.service_key.empty() && (s.service_key.size() != 32 || !IsHex(s.service_key))) {
    problem = "\"serviceKey\" 应是 32 位十六进制数字";
  }
  if (!problem.empty()) return platform::Fail("设置文件 " + path + " 有错误: " + problem);
  return s;
}

platform::Result<Settings> LoadSettings(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return Settings{};
    return platform::Fail("设置文件 " + path + " 无法读取: " + std::strerror(errno));
  }
  std::stringstream text;
  text << in.rdbuf();
  return ParseSettings(text.str(), path);
}

const Settings& CurrentSettings() {
  std::lock_guard lock(current_lock);
  return current;
}

void SetCurrentSettings(Settings settings) {
  std::lock_guard lock(current_lock);
  current = std::move(settings);
}

}  // namespace orbalin::config
