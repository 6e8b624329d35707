/*
 * Runs the tray menu as an event loop. OnReady starts the background tasks on detached threads,
 * builds the menu and then stays in MenuLoop, which waits on the clicks and queues together and
 * lets Handle deal with one event at a time. Changes to the menu items are thus made on a single
 * thread, while sign-in, the reporter and quit requests reach it through queues. Closing the
 * queues in OnExit ends the loop and tells the long-running tasks to stop.
 */
#include "orbalin/shell/controller.h"

#include <array>
#include <thread>

#include "orbalin/config/config.h"
#include "orbalin/log/log.h"

namespace orbalin::shell {
namespace {

// A field of the user record as text: strings as they are, anything else as its JSON.
std::string Field(const store_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  // dump() would keep the quotes around a string, so a name would be shown as "ann" instead of
  // ann.
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

}  // namespace

TrayController::TrayController(platform::Platform platform, std::shared_ptr<pkg::store::Store> store,
                               Services services, config::Settings settings, std::shared_ptr<Queues> queues,
                               Options options)
    : platform_(std::move(platform)),
      store_(std::move(store)),
      services_(std::move(services)),
      settings_(std::move(settings)),
      queues_(std::move(queues)),
      options_(std::move(options)) {}

void TrayController::OnReady() {
  // The detached threads hold this pointer, so the controller lives until the last of them ends.
  // It must itself be owned by a shared_ptr.
  auto self = shared_from_this();
  // The tasks: web server, reporter, live rate, first window; nothing orders their effects (the
  // window may open before the server listens).
  std::thread([self] {
    if (self->services_.install_on_login) {
      // The installed hook ends up in a slot that services_ keeps alive, and services_ belongs to
      // the controller; a strong pointer here would close a cycle and neither would be freed.
      std::weak_ptr<TrayController> weak = self;
      self->services_.install_on_login([weak](const store_json& reply) {
        if (auto controller = weak.lock()) controller->SignIn(reply);
      });
    }
    // Started after the hook is installed, on the same thread, so even the first sign-in finds it.
    if (self->services_.start_http_server) self->services_.start_http_server(self->queues_->stop);
  }).detach();
  std::thread([self] {
    if (self->services_.start_stat) self->services_.start_stat(self->queues_->stop, self->queues_->unauthorized);
  }).detach();
  if (services_.show_rate) {
    std::thread([self] { self->services_.show_rate(self->queues_->stop); }).detach();
  }
  std::thread([self] {
    // load_window is called without a test, as are start_proxy and stop_proxy later, so these
    // hooks must be set; the others may be empty.
    auto loaded = self->services_.load_window(self->options_.web_address);
    if (!loaded) {
      self->ShowBox(std::string(text::kOpenFailed) + loaded.error().text);
      self->QuitTray();
    }
  }).detach();

  auto& tray = *platform_.tray;
  tray.SetIcon(options_.icon);
  tray.SetTooltip(settings_.support_line);
  // Each slot must be filled before MenuLoop, which uses the items through At. The tray appends,
  // so the order of the calls is the order on screen.
  items_.resize(kItemCount);
  items_[kUserInfoBar] = tray.AddMenuItem(text::kSignedOut, text::kSignedOut);
  items_[kWebsiteBar] = tray.AddMenuItemCheckbox(text::kWebsite, settings_.website_tooltip, false);
  items_[kProxyStatusBar] = tray.AddMenuItemCheckbox(text::kProxy, "", false);
  items_[kLoginStateBar] = tray.AddMenuItem(text::kSignIn, "");
  items_[kCheckUpdateBar] = tray.AddMenuItem(text::kCheckUpdate, "");
  items_[kQuitBar] = tray.AddMenuItem(text::kQuit, text::kQuit);
  // The proxy entry stays disabled until a sign-in enables it. A change of state reaches the menu
  // only with Update, hence the pairs of calls throughout.
  At(kProxyStatusBar).Disable();
  At(kProxyStatusBar).Update();
  {
    // Published last and under its own lock: RequestQuit on another thread sees either no item or
    // a complete menu, and never has to read items_.
    std::lock_guard lock(quit_item_lock_);
    quit_item_ = items_[kQuitBar];
  }

  MenuLoop();
}

void TrayController::RequestQuit() {
  std::shared_ptr<platform::MenuItem> item;
  {
    std::lock_guard lock(quit_item_lock_);
    item = quit_item_;
  }
  if (item) {
    // Posing as a click sends the request through the loop, so the proxy is stopped and the window
    // closed just as for the user's own click.
    item->Clicked().Post(Unit{});
  } else {
    QuitTray();  // before the menu exists there is no proxy to stop
  }
}

void TrayController::OnExit() {
  // Closing stop ends the reporter and the live rate. Closing the other two makes them ready in
  // Select, and Handle then returns false.
  queues_->stop.Close();
  queues_->ui_close.Close();
  queues_->user_login.Close();
}

void TrayController::SignIn(const store_json& login_response) {
  // The record must be stored before the signal below, because the loop reads it back from the
  // store. A failed write is only logged and the signal still goes out.
  if (auto stored = store_->Set(pkg::store::kUserInfo, login_response); !stored) {
    log::Println("store userinfo err: " + stored.error().text);
  }
  if (services_.close_window) services_.close_window();
  queues_->user_login.Send(Unit{});
}

void TrayController::MenuLoop() {
  // Select returns a position in this array, so the order must match the constants in Handle: the
  // quit item is at 4 and has to equal kQuitClicked. Adding a source means changing both.
  std::array<platform::Selectable*, 9> sources = {
      &queues_->unauthorized,          &At(kCheckUpdateBar).Clicked(), &At(kWebsiteBar).Clicked(),
      &At(kLoginStateBar).Clicked(),   &At(kQuitBar).Clicked(),        &At(kProxyStatusBar).Clicked(),
      &At(kUserInfoBar).Clicked(),     &queues_->user_login,           &queues_->ui_close,
  };
  for (;;) {
    int source = static_cast<int>(platform::Select(sources));
    bool go_on = Handle(source);
    // Called after every event, including the one that ends the loop.
    if (options_.handled) options_.handled(source);
    if (!go_on) return;
  }
}

// Select only tells which source is ready. Each case must take the value out itself, or the same
// source would be ready again at once. The result false ends the loop.
bool TrayController::Handle(int source) {
  bool closed = false;
  switch (source) {
    case kUnauthorized: {
      auto message = queues_->unauthorized.TryReceive();
      if (!message) return true;
      SignedOutReset();
      ShowBox(*message);
      return true;
    }
    case kCheckUpdateClicked:
      At(kCheckUpdateBar).Clicked().TryReceive();
      ShowBox(text::kUpToDate);
      return true;
    case kWebsiteClicked:
      At(kWebsiteBar).Clicked().TryReceive();
      if (auto opened = platform_.browser->OpenURL(settings_.website); !opened) {
        log::Println("open website err: " + opened.error().text);
      }
      return true;
    case kLoginStateClicked: {
      At(kLoginStateBar).Clicked().TryReceive();
      // With a user stored, this entry means switching accounts: the old session is cleared before
      // the sign-in page opens.
      if (store_->GetUserInfo()) SignedOutReset();
      auto loaded = services_.load_window(options_.web_address);
      if (!loaded) {
        ShowBox(std::string(text::kOpenFailed) + loaded.error().text);
        QuitTray();
        return false;
      }
      return true;
    }
    case kQuitClicked:
      At(kQuitBar).Clicked().TryReceive();
      services_.stop_proxy();
      if (services_.close_window) services_.close_window();
      QuitTray();
      // The loop goes on after the tray is told to quit; it ends when the closed queues are seen.
      return true;
    case kProxyStatusClicked: {
      At(kProxyStatusBar).Clicked().TryReceive();
      auto user = store_->GetUserInfo();
      if (!user) return true;
      // The decision rests on the engine's status and not on the check mark, which can be set
      // although a start failed. The mark changes only if the call succeeds.
      if (config::GetStatus() == config::kStopped) {
        if (services_.start_proxy(*user)) {
          At(kProxyStatusBar).Check();
          At(kProxyStatusBar).Update();
        }
      } else if (services_.stop_proxy()) {
        At(kProxyStatusBar).Uncheck();
        At(kProxyStatusBar).Update();
      }
      return true;
    }
    case kUserInfoClicked:
      At(kUserInfoBar).Clicked().TryReceive();
      return true;
    case kUserLogin: {
      queues_->user_login.TryReceive(&closed);
      if (closed) return false;  // the tray has quit: no further events
      // The signal carries no data, so the user is read from the store; without a record the menu
      // stays as it was.
      auto user = store_->GetUserInfo();
      if (!user) return true;
      At(kUserInfoBar).SetTitle(Field(*user, "username"));
      At(kUserInfoBar).Update();
      At(kUserInfoBar).SetTooltip(text::kExpiry + Field(*user, "pc_expireAt"));
      At(kUserInfoBar).Update();
      At(kLoginStateBar).SetTitle(text::kSwitchAccount);
      At(kLoginStateBar).Update();
      At(kLoginStateBar).SetTooltip(text::kSwitchAccountTip);
      At(kLoginStateBar).Update();
      At(kProxyStatusBar).Enable();
      At(kProxyStatusBar).Update();
      At(kProxyStatusBar).Check();
      At(kProxyStatusBar).Update();
      services_.start_proxy(*user);  // the mark stays set even when the engine fails
      if (auto opened = platform_.browser->OpenURL(settings_.website); !opened) {
        log::Println("open website err: " + opened.error().text);
      }
      return true;
    }
    case kUiClose:
      queues_->ui_close.TryReceive(&closed);
      return !closed;
  }
  return true;
}

void TrayController::SignedOutReset() {
  (void)store_->Delete(pkg::store::kUserInfo);
  // The result is ignored: the mark is cleared and the entry disabled whether or not the stop
  // succeeds.
  services_.stop_proxy();
  At(kUserInfoBar).SetTitle(text::kSignedOut);
  At(kUserInfoBar).Update();
  At(kUserInfoBar).SetTooltip(text::kSignedOut);
  At(kUserInfoBar).Update();
  At(kProxyStatusBar).Uncheck();
  At(kProxyStatusBar).Update();
  At(kProxyStatusBar).Disable();
  At(kProxyStatusBar).Update();
}

void TrayController::ShowBox(const std::string& message) { platform_.dialog->Show(message, text::kCaption); }

void TrayController::QuitTray() {
  // The window thread, the menu loop and RequestQuit can all get here, possibly at once; the tray
  // is told a single time.
  std::call_once(quit_once_, [&] { platform_.tray->Quit(); });
}

}  // namespace orbalin::shell
