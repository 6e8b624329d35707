/*
 * Reads and writes the desktop proxy settings of GNOME and KDE. The GNOME side goes through
 * gsettings commands run by programs_; the KDE side edits kioslaverc as lines of text and then
 * signals KIO. Where both desktops are handled GNOME comes first, so a GNOME failure ends the call
 * with KDE untouched. Save and Restore share the two key tables and the JSON layout, so a change
 * to a table has to suit both.
 */
#include "orbalin/platform/linux/system_proxy.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <ranges>
#include <vector>

namespace orbalin::platform::linux_backend {
namespace {

constexpr const char* kSection = "[Proxy Settings]";

// The keys Save keeps, as "<schema> <key>".
constexpr const char* kGnomeKeys[][2] = {
    {"org.gnome.system.proxy", "mode"},       {"org.gnome.system.proxy", "ignore-hosts"},
    {"org.gnome.system.proxy.http", "host"},  {"org.gnome.system.proxy.http", "port"},
    {"org.gnome.system.proxy.https", "host"}, {"org.gnome.system.proxy.https", "port"},
};
constexpr const char* kKdeKeys[] = {"ProxyType", "httpProxy", "httpsProxy", "NoProxyFor"};

// gsettings writes the value as GVariant text, the form `gsettings set` takes back.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

DesktopProxy::DesktopProxy(std::shared_ptr<Programs> programs, std::string config_home)
    : programs_(std::move(programs)), config_home_(std::move(config_home)) {}

bool DesktopProxy::HasGnome() {
  // The schema is installed and writable: gsettings answers "true".
  auto out = programs_->Output({"gsettings", "writable", "org.gnome.system.proxy", "mode"});
  // The output ends with a newline, so only its start is compared; when gsettings cannot be run,
  // Output fails and the answer is false.
  return out && out->rfind("true", 0) == 0;
}

// The variable can hold a colon-separated list, hence the substring search. Outside a KDE session
// an existing kioslaverc is enough.
bool DesktopProxy::HasKde() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktop && std::string(desktop).find("KDE") != std::string::npos) return true;
  return Exists(KioslavercPath());
}

Result<> DesktopProxy::Gsettings(const std::string& schema, const std::string& key, const std::string& value) {
  auto done = programs_->Run({"gsettings", "set", schema, key, value});
  if (!done) return Fail("gsettings set " + schema + " " + key + ": " + done.error().text);
  return {};
}

Result<std::string> DesktopProxy::GsettingsGet(const std::string& schema, const std::string& key) {
  auto out = programs_->Output({"gsettings", "get", schema, key});
  if (!out) return Fail("gsettings get " + schema + " " + key + ": " + out.error().text);
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return *out;
}

// Tracks whether the last header seen was the proxy section, so the same key in another section is
// ignored. The first match wins, and a key with nothing after '=' gives an empty string, not
// nullopt.
std::optional<std::string> DesktopProxy::KioslavercValue(const std::string& key) {
  std::ifstream in(KioslavercPath());
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') {
      inside = line == kSection;
    } else if (inside && line.rfind(key + "=", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

Result<> DesktopProxy::WriteKioslaverc(const KioValues& values) {
  // Keep every other line of the file; replace or add our keys in the proxy section.
  std::vector<std::string> lines;
  {
    std::ifstream in(KioslavercPath());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // begin is the header's index and end is one past the section's last line, so the keys live from
  // begin + 1 up to end. While both equal lines.size(), no section has been found.
  std::size_t begin = lines.size(), end = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == kSection) {
      begin = i;
      end = i + 1;
      while (end < lines.size() && (lines[end].empty() || lines[end][0] != '[')) ++end;
      break;
    }
  }
  // A new section goes at the end of the file, set off by a blank line. With 5 lines, the last not
  // blank, the blank becomes index 5 and the header 6, so begin is 6 and end 7: a section with no
  // keys yet.
  if (begin == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.push_back("");
    lines.push_back(kSection);
    begin = lines.size() - 1;
    end = lines.size();
  }
  for (const auto& [key, value] : values) {
    bool replaced = false;
    for (std::size_t i = begin + 1; i < end; ++i) {
      if (lines[i].rfind(key + "=", 0) != 0) continue;
      if (!value) {
        // Erasing moves the next line into slot i, so i steps back before the loop's ++i, and end
        // shrinks with the list. Duplicates of the key are removed too, as the loop goes on.
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i--));
        --end;
        continue;
      }
      lines[i] = key + "=" + *value;
      replaced = true;
    }
    if (!replaced && value) {
      // With the header at 0, one key at 1, a blank at 2 and the next header at 3, end is 3 and at
      // moves back to 2, so the new key lands before the blank.
      std::size_t at = end;
      while (at > begin + 1 && lines[at - 1].empty()) --at;  // before the blank lines that end it
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + *value);
      ++end;
    }
  }
  ::mkdir(config_home_.c_str(), 0755);
  // Written beside the target and then renamed over it, so a failed write leaves the old
  // kioslaverc as it was. The mkdir result is not checked, because an existing directory also
  // makes it fail; a directory that is really missing shows up as a failed write.
  std::string tmp = KioslavercPath() + ".orbalin-tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& line : lines) out << line << '\n';
    if (!out.flush()) return Fail("kioslaverc: cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), KioslavercPath().c_str()) != 0) return Fail("kioslaverc: cannot replace the file");
  // KIO reads the file again on this signal; without a KDE session nobody listens, which is fine.
  (void)programs_->Run({"dbus-send", "--type=signal", "/KIO/Scheduler",
                        "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"});
  return {};
}

Result<> DesktopProxy::Set(const std::string& host, int port) {
  bool gnome = HasGnome(), kde = HasKde();
  if (!gnome && !kde) {
    return Fail("no desktop proxy settings here: neither GNOME's org.gnome.system.proxy nor KDE's kioslaverc");
  }
  const std::string port_text = std::to_string(port);
  if (gnome) {
    for (const char* scheme : {"http", "https"}) {
      std::string schema = std::string("org.gnome.system.proxy.") + scheme;
      if (auto r = Gsettings(schema, "host", host); !r) return r;
      if (auto r = Gsettings(schema, "port", port_text); !r) return r;
    }
    if (auto r = Gsettings("org.gnome.system.proxy", "ignore-hosts", kBypassGnome); !r) return r;
    // The mode is switched last, when hosts, ports and the bypass list are in place; a GNOME step
    // that fails earlier leaves the mode as it was.
    if (auto r = Gsettings("org.gnome.system.proxy", "mode", "manual"); !r) return r;
  }
  if (kde) {
    const std::string address = "http://" + host + " " + port_text;
    if (auto r = WriteKioslaverc({{"ProxyType", "1"}, {"httpProxy", address}, {"httpsProxy", address},
                                  {"NoProxyFor", kBypassKde}});
        !r) {
      return r;
    }
  }
  return {};
}

// Changes only GNOME's mode and KDE's ProxyType; the stored hosts, ports and bypass lists stay.
Result<> DesktopProxy::Clear() {
  bool gnome = HasGnome(), kde = HasKde();
  if (!gnome && !kde) {
    return Fail("no desktop proxy settings here: neither GNOME's org.gnome.system.proxy nor KDE's kioslaverc");
  }
  if (gnome) {
    if (auto r = Gsettings("org.gnome.system.proxy", "mode", "none"); !r) return r;
  }
  if (kde) {
    if (auto r = WriteKioslaverc({{"ProxyType", "0"}}); !r) return r;
  }
  return {};
}

Result<std::string> DesktopProxy::Save() {
  nlohmann::json saved = nlohmann::json::object();
  if (HasGnome()) {
    auto& gnome = saved["gnome"] = nlohmann::json::object();
    for (const auto& [schema, key] : kGnomeKeys) {
      auto value = GsettingsGet(schema, key);
      if (!value) return std::unexpected(value.error());
      gnome[std::string(schema) + " " + key] = *value;
    }
  }
  if (HasKde()) {
    auto& kde = saved["kde"] = nlohmann::json::object();
    for (const char* key : kKdeKeys) {
      // A key missing from the file is left out of the JSON, and Restore takes that absence as its
      // cue to remove the key or, for ProxyType, to write 0.
      if (auto value = KioslavercValue(key)) kde[key] = *value;
    }
  }
  return saved.dump();
}

Result<> DesktopProxy::Restore(const std::string& saved) {
  // The false argument turns parse exceptions off; malformed text gives a discarded value, which
  // the is_object test rejects.
  nlohmann::json doc = nlohmann::json::parse(saved, nullptr, false);
  if (!doc.is_object()) return Fail("the saved proxy settings are not readable");
  if (auto gnome = doc.find("gnome"); gnome != doc.end() && gnome->is_object() && HasGnome()) {
    // The mode last, so that the other keys are in place when it switches.
    for (const auto& [schema, key] : kGnomeKeys | std::views::reverse) {
      auto value = gnome->find(std::string(schema) + " " + key);
      if (value == gnome->end() || !value->is_string()) continue;
      if (auto r = Gsettings(schema, key, value->get<std::string>()); !r) return r;
    }
  }
  if (auto kde = doc.find("kde"); kde != doc.end() && kde->is_object()) {
    // Keys the file did not have go again; a file without a proxy type had no proxy.
    KioValues values;
    for (const char* key : kKdeKeys) {
      auto value = kde->find(key);
      if (value != kde->end() && value->is_string()) {
        values.emplace_back(key, value->get<std::string>());
      } else {
        values.emplace_back(key, std::string(key) == "ProxyType" ? std::optional<std::string>("0") : std::nullopt);
      }
    }
    if (auto r = WriteKioslaverc(values); !r) return r;
  }
  return {};
}

Result<bool> DesktopProxy::PointsAt(const std::string& host, int port) {
  if (HasGnome()) {
    auto mode = GsettingsGet("org.gnome.system.proxy", "mode");
    auto http_host = GsettingsGet("org.gnome.system.proxy.http", "host");
    auto http_port = GsettingsGet("org.gnome.system.proxy.http", "port");
    if (!mode) return std::unexpected(mode.error());
    if (!http_host) return std::unexpected(http_host.error());
    if (!http_port) return std::unexpected(http_port.error());
    if (*mode == Quoted("manual") && *http_host == Quoted(host) && *http_port == std::to_string(port)) return true;
  }
  // An absent key gives nullopt, which equals no string, so a missing ProxyType counts as not
  // pointing there.
  if (HasKde() && KioslavercValue("ProxyType") == "1" &&
      KioslavercValue("httpProxy") == "http://" + host + " " + std::to_string(port)) {
    return true;
  }
  return false;
}

}  // namespace orbalin::platform::linux_backend
