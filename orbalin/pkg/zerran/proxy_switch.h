#pragma once
// Switching the proxy on and off. On: the geo data files are written to the configuration folder
// (named to the engine as its asset folder), the template is filled from the user's engine
// settings, the engine is started (closing the running one first), the system proxy is pointed
// at it and the run status becomes running. Off: the system proxy is taken away and the status
// becomes stopped; the engine keeps running until the next start replaces it or the process ends.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "orbalin/pkg/embed/embedded_files.h"
#include "orbalin/pkg/store/store.h"
#include "orbalin/platform/result.h"
#include "zerran-core/common/errors/errors.h"

namespace orbalin::pkg::zerran {

namespace text {
inline constexpr const char* kTemplateFailed = "获取代理配置失败, 请重试: ";
inline constexpr const char* kCaption = "系统提示";
inline constexpr const char* kGeoFailed = "有错误";
}  // namespace text

inline constexpr const char* kAssetEnv = "zerran.location.asset";
inline constexpr std::string_view kTemplateName = "setting.json";
inline constexpr std::string_view kGeoFileNames[] = {"geoip.dat", "geosite.dat"};

// The template and the geo data files the program carries.
std::span<const embed::File> EngineFiles();

// The geo data step: writes the carried geo files into `config_dir` (each rewritten whole) and
// names that folder in "zerran.location.asset". A failure is logged and the step goes on.
void Config(std::span<const embed::File> files, const std::string& config_dir);

struct SwitchLinks {
  std::span<const embed::File> files = EngineFiles();
  std::string config_dir;
  std::string pac_address;
  // The one-engine-at-a-time start.
  std::function<::zerran::Result<void>(std::string_view json)> start_engine;
  std::function<platform::Result<>(const std::string& pac)> set_proxy;
  std::function<platform::Result<>()> unset_proxy;
  std::function<void(const std::string& text, const std::string& caption)> message_box;
};

class ProxySwitch {
 public:
  explicit ProxySwitch(SwitchLinks links) : links_(std::move(links)) {}

  // False only when the template cannot be read; an engine or system proxy failure is logged
  // and leaves the run status as it was.
  bool startProxy(const store::Json& user);
  // Always true.
  bool stopProxy();

 private:
  SwitchLinks links_;
};

}  // namespace orbalin::pkg::zerran
