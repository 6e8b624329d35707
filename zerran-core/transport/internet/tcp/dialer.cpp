// The "tcp" transport's dial: a system socket, wrapped in the header obfuscator when one is set.
#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/session/context.h"
#include "zerran-core/transport/internet/dial.h"
#include "zerran-core/transport/internet/registry.h"
#include "zerran-core/transport/internet/security.h"
#include "zerran-core/transport/internet/tcp/config.h"
#include "zerran-core/transport/internet/tcp/errors.h"

namespace zerran::transport::internet::tcp {
namespace {

boost::asio::awaitable<Result<ConnectionPtr>> Dial(common::Context ctx, common::net::Destination dest,
                                                   MemoryStreamConfigPtr settings) {
  NewError("dialing TCP to ", dest).WriteToLog(common::session::ExportIDToError(ctx));
  // Refused before any socket opens: the peer must not see what was meant to be enciphered.
  if (auto secure = CheckSecurity(*settings); !secure) co_return unexpected(std::move(secure.error()));
  auto config = TCPSettings(*settings);
  if (!config) co_return unexpected(std::move(config.error()));
  auto auth = HeaderAuthenticator(*config, "failed to get header settings", "failed to create header authenticator");
  if (!auth) co_return unexpected(std::move(auth.error()));

  auto conn = co_await DialSystem(ctx, dest, settings->socket_settings);
  if (!conn) co_return conn;
  if (*auth) co_return (*auth)->Client(std::move(*conn));
  co_return conn;
}

const bool dialer_registered = RegisterTransportDialer("tcp", &Dial);

}  // namespace
}  // namespace zerran::transport::internet::tcp
