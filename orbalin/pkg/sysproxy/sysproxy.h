#pragma once
// Pointing the system proxy at the engine's HTTP inbound and taking it away again, with the
// stored "proxy" flag. Beyond switching the proxy off, clearing puts back what the user had
// before the first set (kept in the store under "proxyBefore"), and at start-up clears a setting
// that a crashed run left pointing at us without touching one the user made.
#include <memory>
#include <string>

#include "orbalin/pkg/store/store.h"
#include "orbalin/platform/system_proxy.h"

namespace orbalin::pkg::sysproxy {

inline constexpr const char* kHost = "127.0.0.1";
inline constexpr int kPort = 2081;
inline constexpr std::string_view kProxyBefore = "proxyBefore";

namespace text {
inline constexpr const char* kSetFailed = "设置系统代理失败, 请将系统代理手动设置为: ";
inline constexpr const char* kClearFailed = "清楚系统代理失败, 请手动操作";
}  // namespace text

class SysProxy {
 public:
  SysProxy(std::shared_ptr<platform::SystemProxy> proxy, std::shared_ptr<store::Store> store)
      : proxy_(std::move(proxy)), store_(std::move(store)) {}

  // Points the system proxy at 127.0.0.1:2081. `pac` names the service's PAC script in the
  // failure's text, for the user to set by hand.
  platform::Result<> SetProxy(const std::string& pac);
  // Takes the proxy away: the saved settings go back, or, with none saved, a setting pointing
  // at us is switched off.
  platform::Result<> UnSetProxy();

 private:
  std::shared_ptr<platform::SystemProxy> proxy_;
  std::shared_ptr<store::Store> store_;
};

}  // namespace orbalin::pkg::sysproxy
