#pragma once
// The web UI's hold on the service client and the tray controller. The server does not know the
// service's records: it hands the credentials to `login`, lets `un_authorized` judge the reply and
// passes the same reply to `on_login`. MakeSignIn ties the three together for one reply type, so
// the desktop wires them as they are:
//
//   server::MakeSignIn<api::LoginResponse>(login, &api::UnAuthorized, on_login)
#include <functional>
#include <string>
#include <utility>

#include "orbalin/pkg/server/result.h"

namespace orbalin::pkg::server {

// What the service's sign-in request is made of.
struct Credentials {
  std::string username;
  std::string password;
  std::string cpu_id;  // the machine identifier; empty when it cannot be read
};

// Hands an accepted reply to the tray controller; returns when the controller has it.
using HandOver = std::function<void()>;
// Signs in at the service: the hand-over of an accepted reply, or the text to show (the service's
// error, or the account check's refusal).
using SignIn = std::function<Result<HandOver>(const Credentials&)>;

template <class Reply>
SignIn MakeSignIn(std::function<Result<Reply>(const Credentials&)> login,
                  std::function<std::pair<bool, std::string>(const Reply&)> un_authorized,
                  std::function<void(const Reply&)> on_login) {
  return [login = std::move(login), un_authorized = std::move(un_authorized),
          on_login = std::move(on_login)](const Credentials& credentials) -> Result<HandOver> {
    auto reply = login(credentials);
    if (!reply) return unexpected(std::move(reply.error()));
    auto [refused, message] = un_authorized(*reply);
    if (refused) return unexpected(std::move(message));
    return HandOver([on_login, reply = std::move(*reply)] { on_login(reply); });
  };
}

}  // namespace orbalin::pkg::server
