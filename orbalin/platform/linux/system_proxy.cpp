#include "orbalin/platform/linux/system_proxy.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace orbalin::platform::linux_backend {
namespace {

constexpr const char* kSection = "[Proxy Settings]";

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
  return out && out->rfind("true", 0) == 0;
}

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

Result<> DesktopProxy::WriteKioslaverc(const std::vector<std::pair<std::string, std::string>>& values) {
  // Keep every other line of the file; replace or add our keys in the proxy section.
  std::vector<std::string> lines;
  {
    std::ifstream in(KioslavercPath());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  std::size_t begin = lines.size(), end = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == kSection) {
      begin = i;
      end = i + 1;
      while (end < lines.size() && (lines[end].empty() || lines[end][0] != '[')) ++end;
      break;
    }
  }
  if (begin == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.push_back("");
    lines.push_back(kSection);
    begin = lines.size() - 1;
    end = lines.size();
  }
  for (const auto& [key, value] : values) {
    bool replaced = false;
    for (std::size_t i = begin + 1; i < end; ++i) {
      if (lines[i].rfind(key + "=", 0) == 0) {
        lines[i] = key + "=" + value;
        replaced = true;
      }
    }
    if (!replaced) {
      std::size_t at = end;
      while (at > begin + 1 && lines[at - 1].empty()) --at;  // before the blank lines that end it
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + value);
      ++end;
    }
  }
  ::mkdir(config_home_.c_str(), 0755);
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

}  // namespace orbalin::platform::linux_backend
