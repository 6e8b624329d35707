/*
 * Builds the set of hooks through which the tray controller reaches the rest of the program. The
 * hooks hold shared parts such as the tray, browser and sign-in slot, and look up settings and
 * store when they run. A web sign-in goes through the service client's login and then, as JSON,
 * through the slot to whatever hook the controller installed. The reporter and rate hooks block
 * their calling thread until the stop channel closes. Starting and stopping the proxy go through a
 * switch made for that call, which joins the engine to the system proxy.
 */
#include "orbalin/program/services.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "orbalin/config/config.h"
#include "orbalin/config/settings.h"
#include "orbalin/log/log.h"
#include "orbalin/pkg/api/login.h"
#include "orbalin/pkg/gui/gui.h"
#include "orbalin/pkg/server/reporter.h"
#include "orbalin/pkg/server/web_server.h"
#include "orbalin/pkg/store/store.h"
#include "orbalin/pkg/sysproxy/sysproxy.h"
#include "orbalin/pkg/zerran/engine.h"
#include "orbalin/pkg/zerran/proxy_switch.h"
#include "orbalin/shell/rate.h"

namespace orbalin::program {
namespace {

using shell::Channel;
using shell::Unit;

// Runs `work` with a stop token that fires when `stop` closes, and returns when both are done.
void UntilClosed(Channel<Unit>& stop, std::function<void(std::stop_token)> work) {
  // jthread hands its own stop token to work and joins in its destructor, so the function cannot
  // return while work is running.
  std::jthread worker(std::move(work));
  // Values received are dropped; only the closing of the channel ends the wait, even if work has
  // finished earlier.
  while (stop.Receive()) {
  }
  worker.request_stop();
}

const pkg::api::Client& ServiceClient() {
  const auto& settings = config::CurrentSettings();
  pkg::api::ClientSettings client{.login_endpoint = pkg::api::LoginEndpointURL(settings.login_endpoint),
                                  .base_url = settings.service_base};
  if (!settings.service_key.empty()) {
    // A key that does not parse is passed over without an error, and client.key keeps its default.
    if (auto key = pkg::utils::ParseAesKey(settings.service_key)) client.key = *key;
  }
  return pkg::api::NewClient(client);
}

pkg::api::Result<pkg::api::LoginResponse> StoredUser() {
  auto record = pkg::store::DB()->GetUserInfo();
  if (!record) return pkg::utils::Fail(record.error().text);
  pkg::api::LoginResponse user;
  // The record goes through its JSON text to become the typed reply. A missing record and one that
  // does not fit both come back as errors.
  if (auto r = pkg::api::FromJSON(record->dump(), user); !r) return std::unexpected(r.error());
  return user;
}

// The OnLogin slot: the tray controller installs its hook, the web server's sign-in calls it.
struct HookSlot {
  std::mutex lock;
  shell::SignInHook hook;

  void Call(const shell::store_json& reply) {
    // The hook is copied under the lock and called after its release, so a slow hook does not
    // block an installation and one that installs another cannot deadlock. Before any installation
    // the copy is empty and the reply is dropped.
    shell::SignInHook call;
    {
      std::lock_guard hold(lock);
      call = hook;
    }
    if (call) call(reply);
  }
};

pkg::server::Services WebServices(std::shared_ptr<HookSlot> on_login, std::shared_ptr<platform::SystemInfo> system) {
  pkg::server::Services web;
  web.store.get = [](std::string_view key) -> std::optional<std::string> {
    pkg::store::Json record;
    auto found = pkg::store::DB()->Get(key, record);
    // A store error and an absent key look the same to the web server: no value.
    if (!found || !*found) return std::nullopt;
    return record.dump();
  };
  web.store.put = [](std::string_view key, std::string_view json) -> pkg::server::Result<void> {
    // With these arguments parse does not throw on bad input but returns a discarded value, which
    // is tested next.
    auto record = pkg::store::Json::parse(json, nullptr, false);
    if (record.is_discarded()) return pkg::server::unexpected("not JSON");
    if (auto r = pkg::store::DB()->Set(key, record); !r) return pkg::server::unexpected(r.error().text);
    return {};
  };
  // If the machine id cannot be read, the web server gets an empty string and no error.
  web.machine_id = [system] { return system->MachineID().value_or(""); };
  web.log = [](std::string_view line) { log::Println(line); };
  using Reply = pkg::api::LoginResponse;
  // Sign-in is given as three pieces: the login call, the UnAuthorized test on its reply, and the
  // step that passes a reply to the tray through the slot.
  web.sign_in = pkg::server::MakeSignIn<Reply>(
      [](const pkg::server::Credentials& c) -> pkg::server::Result<Reply> {
        auto reply = pkg::api::Login(ServiceClient(), {.Username = c.username, .Password = c.password, .CpuID = c.cpu_id});
        if (!reply) return pkg::server::unexpected(reply.error().text);
        return *reply;
      },
      [](const Reply& reply) { return pkg::api::UnAuthorized(reply); },
      [on_login](const Reply& reply) { on_login->Call(pkg::store::Json::parse(pkg::api::ToJSON(reply))); });
  return web;
}

void WireAppWindow(const platform::Platform& platform, shell::Services& s) {
  // Both hooks share this one Gui, so closing acts on the window that loading opened, and it lives
  // as long as either hook. The lambdas also translate between the platform's result type and the
  // one Gui expects, keeping the error text.
  auto gui = std::make_shared<pkg::gui::Gui>(pkg::gui::Desktop{
      .open_url = [browser = platform.browser](const std::string& url) -> tavora::Result<void> {
        if (auto r = browser->OpenURL(url); !r) return tavora::Fail(r.error().text);
        return {};
      },
      .message_box = [dialog = platform.dialog](const std::string& text, const std::string& caption) {
        return dialog->Show(text, caption);
      },
      .screen_size = [system = platform.system]() -> tavora::Result<pkg::gui::ScreenSize> {
        auto size = system->Screen();
        if (!size) return tavora::Fail(size.error().text);
        return pkg::gui::ScreenSize{size->width, size->height};
      },
      .log = [](std::string_view line) { log::Println(line); },
  });
  s.load_window = [gui](const std::string& address) -> platform::Result<> {
    if (auto r = gui->Load(address); !r) return platform::Fail(r.error().message);
    return {};
  };
  s.close_window = [gui] { gui->Close(); };
}

}  // namespace

// The hooks copy the members they need out of platform, so they may outlive the reference passed
// in.
shell::Services ProgramServices(const platform::Platform& platform, const std::string& config_dir, bool graphical) {
  shell::Services s;
  auto on_login = std::make_shared<HookSlot>();
  // This takes the same lock as HookSlot::Call, since installation and sign-in can happen on
  // different threads.
  s.install_on_login = [on_login](shell::SignInHook installed) {
    std::lock_guard hold(on_login->lock);
    on_login->hook = std::move(installed);
  };
  s.start_http_server = [on_login, system = platform.system](Channel<Unit>&) {
    const auto& settings = config::CurrentSettings();
    pkg::server::StartHTTPServer({.title = settings.support_line, .footer = settings.footer},
                                 WebServices(on_login, system));
  };
  s.start_stat = [](Channel<Unit>& stop, Channel<std::string>& unauthorized) {
    const auto& settings = config::CurrentSettings();
    pkg::server::Reporter reporter(
        {.report_url = pkg::server::ReportURL(settings.service_base),
         .report_interval = std::chrono::seconds(settings.report_seconds),
         .account_check_interval = std::chrono::seconds(settings.account_check_seconds)},
        {.get_status = config::GetStatus,
         .get_user_info = StoredUser,
         .unauthorized = [&unauthorized](std::string text) { unauthorized.Send(std::move(text)); }},
        ServiceClient());
    // reporter is a local and unauthorized a reference, both used by the worker; this is sound
    // because UntilClosed joins the worker before it returns.
    UntilClosed(stop, [&reporter](std::stop_token token) { reporter.StartStat(token); });
  };
  s.show_rate = [tray = platform.tray](Channel<Unit>& stop) {
    shell::RateDisplay display({
        .tray = tray,
        .tooltip = config::CurrentSettings().support_line,
        .read = []() -> std::optional<shell::Counted> {
          auto traffic = pkg::zerran::ProcessEngine().InboundTraffic();
          // No reading is reported as no value, which keeps it distinct from a count of zero.
          if (!traffic) return std::nullopt;
          return shell::Counted{traffic->up, traffic->down};
        },
        .running = [] { return config::GetStatus() == config::kRunning; },
    });
    UntilClosed(stop, [&display](std::stop_token token) { display.Run(token); });
  };

  if (graphical) {
    WireAppWindow(platform, s);
  } else {
    s.load_window = [](const std::string& address) -> platform::Result<> {
      std::printf("orbalin: sign in at %s\n", address.c_str());
      // stdout is usually buffered in full when it goes to a pipe or file; without the flush the
      // address could stay unseen while the program waits for the sign-in.
      std::fflush(stdout);
      return {};
    };
    s.close_window = [] {};
  }

  // DB() is asked at each call, because the store is not open yet when the hooks are made.
  auto system_proxy = [proxy = platform.proxy] { return pkg::sysproxy::SysProxy(proxy, pkg::store::DB()); };
  // Made at each call: the settings it reads are loaded after the hooks are made.
  auto proxy_switch = [config_dir, system_proxy, dialog = platform.dialog] {
    return pkg::zerran::ProxySwitch({
        .config_dir = config_dir,
        .pac_address = config::CurrentSettings().pac_address,
        .start_engine = [](std::string_view json) { return pkg::zerran::ProcessEngine().Start(json); },
        .set_proxy = [system_proxy](const std::string& pac) { return system_proxy().SetProxy(pac); },
        .unset_proxy = [system_proxy] { return system_proxy().UnSetProxy(); },
        .message_box = [dialog](const std::string& text, const std::string& caption) { dialog->Show(text, caption); },
    });
  };
  // Start and stop each make their own ProxySwitch, so nothing kept in its members carries over
  // from one to the other; what must last belongs in the process-wide engine, the status or the
  // store.
  s.start_proxy = [proxy_switch](const shell::store_json& user) { return proxy_switch().startProxy(user); };
  s.stop_proxy = [proxy_switch] { return proxy_switch().stopProxy(); };
  // Takes back the system proxy alone, without going through the switch or the engine.
  s.unset_proxy = [system_proxy] { return system_proxy().UnSetProxy(); };
  return s;
}

}  // namespace orbalin::program
