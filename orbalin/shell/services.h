#pragma once
// What the entry and the tray controller call in the rest of the program: the web server and its
// OnLogin slot, the traffic reporter, the live rate, the app window and the proxy switch. The
// program wires the real ones (orbalin/program); tests wire fakes.
#include <functional>
#include <string>

#include "orbalin/pkg/store/store.h"
#include "orbalin/platform/channel.h"
#include "orbalin/platform/result.h"

namespace orbalin::shell {

using platform::Channel;
using platform::Result;
using platform::Unit;
using store_json = pkg::store::Json;

// The sign-in hook, given the service's LoginResponse as its JSON record.
using SignInHook = std::function<void(const store_json& login_response)>;

// The four notice queues the entry makes, all unbuffered.
struct Queues {
  Channel<Unit> stop;                 // stopChan: closed at tray exit
  Channel<Unit> ui_close;             // uiCloseChan: closed at tray exit
  Channel<Unit> user_login;           // userLoginChan: the sign-in hook's notice; closed at tray exit
  Channel<std::string> unauthorized;  // unAuthorizedChan: a text; never closed
};

struct Services {
  // The web UI: put the hook into the OnLogin slot.
  std::function<void(SignInHook hook)> install_on_login;
  // The web UI's StartHTTPServer: serves until the process ends.
  std::function<void(Channel<Unit>& stop)> start_http_server;
  // The traffic reporter's StartStat(stop, unauthorized).
  std::function<void(Channel<Unit>& stop, Channel<std::string>& unauthorized)> start_stat;
  // The live up/down rate in the tray, until `stop` closes.
  std::function<void(Channel<Unit>& stop)> show_rate;
  // The app window's Load(address) (closing any open window first) and Close().
  std::function<Result<>(const std::string& address)> load_window;
  std::function<void()> close_window;
  // The proxy switch: startProxy(user) → bool, stopProxy() → bool, UnSetProxy() → error.
  std::function<bool(const store_json& user)> start_proxy;
  std::function<bool()> stop_proxy;
  std::function<Result<>()> unset_proxy;
};

}  // namespace orbalin::shell
