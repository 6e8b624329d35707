#pragma once
// What the entry and the tray controller call in other Parts. Each of those lands in an issue of
// its own and plugs in here: the web server and its OnLogin slot (Part 3.1), the traffic reporter
// (Part 2.2), the app window (Part 4.1) and the proxy switch (Part 1.3). Until one lands, the
// program's main wires a stand-in; tests wire fakes.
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

// The sign-in hook (Part 1.1), given the service's LoginResponse (Part 2.1) as its JSON record.
using SignInHook = std::function<void(const store_json& login_response)>;

// The four notice queues the entry makes (Part 1.1), all unbuffered.
struct Queues {
  Channel<Unit> stop;                 // stopChan: closed at tray exit
  Channel<Unit> ui_close;             // uiCloseChan: closed at tray exit
  Channel<Unit> user_login;           // userLoginChan: the sign-in hook's notice; closed at tray exit
  Channel<std::string> unauthorized;  // unAuthorizedChan: a text; never closed
};

struct Services {
  // Part 3.1: put the hook into the OnLogin slot.
  std::function<void(SignInHook hook)> install_on_login;
  // Part 3.1 StartHTTPServer(stopChan): serves until the process ends.
  std::function<void(Channel<Unit>& stop)> start_http_server;
  // Part 2.2 StartStat(stopChan, unAuthorizedChan).
  std::function<void(Channel<Unit>& stop, Channel<std::string>& unauthorized)> start_stat;
  // Part 4.1 Load(address) (closing any open window first) and Close().
  std::function<Result<>(const std::string& address)> load_window;
  std::function<void()> close_window;
  // Part 1.3 startProxy(user) → bool, stopProxy() → bool, UnSetProxy() → error.
  std::function<bool(const store_json& user)> start_proxy;
  std::function<bool()> stop_proxy;
  std::function<Result<>()> unset_proxy;
};

}  // namespace orbalin::shell
