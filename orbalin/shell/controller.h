#pragma once
// The tray controller: the ready callback with its three tasks and six items, the menu
// loop over nine sources, the signed-out reset, the sign-in hook and the exit callback. Written
// once against the platform interfaces; tests drive it with the scripted backend.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orbalin/config/settings.h"
#include "orbalin/pkg/store/store.h"
#include "orbalin/platform/platform.h"
#include "orbalin/shell/services.h"

namespace orbalin::shell {

// Texts of the tray and its boxes.
namespace text {
inline constexpr const char* kSignedOut = "未登录";
inline constexpr const char* kWebsite = "打开官网";
inline constexpr const char* kProxy = "系统代理";
inline constexpr const char* kSignIn = "登录账号";
inline constexpr const char* kSwitchAccount = "切换账号";
inline constexpr const char* kSwitchAccountTip = "登录到其他账号";
inline constexpr const char* kCheckUpdate = "检查更新: v1.0.2";
inline constexpr const char* kQuit = "退出";
inline constexpr const char* kExpiry = "过期时间: ";
inline constexpr const char* kUpToDate = "已是最新版本";
inline constexpr const char* kOpenFailed = "打开失败:";
inline constexpr const char* kCaptionStart = "提示";
inline constexpr const char* kCaption = "系统提示";
}  // namespace text

// The menu loop's sources, numbered as docs/desktop.md lists them.
enum Source : int {
  kUnauthorized = 0,
  kCheckUpdateClicked = 1,
  kWebsiteClicked = 2,
  kLoginStateClicked = 3,
  kQuitClicked = 4,
  kProxyStatusClicked = 5,
  kUserInfoClicked = 6,
  kUserLogin = 7,
  kUiClose = 8,
};

inline constexpr const char* kWebAddress = "http://localhost:8304";

class TrayController : public std::enable_shared_from_this<TrayController> {
 public:
  struct Options {
    std::vector<std::uint8_t> icon;
    std::string web_address = kWebAddress;
    // Called after each handled event with its source; tests wait on it.
    std::function<void(int source)> handled;
  };

  TrayController(platform::Platform platform, std::shared_ptr<pkg::store::Store> store, Services services,
                 config::Settings settings, std::shared_ptr<Queues> queues, Options options);

  // The tray's callbacks.
  void OnReady();
  void OnExit();
  // The sign-in hook installed into OnLogin.
  void SignIn(const store_json& login_response);
  // Quits as the quit item does (a signal from the system, e.g. Ctrl-C on the terminal menu): the
  // proxy is stopped before the tray goes. Safe from any thread.
  void RequestQuit();
  // The four notice queues (the entry made them; the web server and the reporter get theirs).
  std::shared_ptr<Queues> queues() const { return queues_; }

  // The items, in the order made: userInfoBar, websiteBar, proxyStatusBar, loginStateBar,
  // checkUpdateBar, quitBar.
  enum Item { kUserInfoBar, kWebsiteBar, kProxyStatusBar, kLoginStateBar, kCheckUpdateBar, kQuitBar, kItemCount };

 private:
  void MenuLoop();
  // Handles one event; false ends the loop.
  bool Handle(int source);
  void SignedOutReset();
  void ShowBox(const std::string& text);
  void QuitTray();
  platform::MenuItem& At(Item item) { return *items_[item]; }

  platform::Platform platform_;
  std::shared_ptr<pkg::store::Store> store_;
  Services services_;
  config::Settings settings_;
  std::shared_ptr<Queues> queues_;
  Options options_;
  std::vector<std::shared_ptr<platform::MenuItem>> items_;
  std::mutex quit_item_lock_;
  std::shared_ptr<platform::MenuItem> quit_item_;  // for RequestQuit from other threads
  std::once_flag quit_once_;
};

}  // namespace orbalin::shell
