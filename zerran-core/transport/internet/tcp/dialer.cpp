// The "tcp" transport's dial: a system socket, secured by TLS when the settings ask for it, then
// wrapped in the header obfuscator when one is set.
#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/session/context.h"
#include "zerran-core/transport/internet/dial.h"
#include "zerran-core/transport/internet/registry.h"
#include "zerran-core/transport/internet/tcp/config.h"
#include "zerran-core/transport/internet/tcp/errors.h"
#include "zerran-core/transport/internet/tls/config.h"

namespace zerran::transport::internet::tcp {
namespace {

boost::asio::awaitable<Result<ConnectionPtr>> Dial(common::Context ctx, common::net::Destination dest,
                                                   MemoryStreamConfigPtr settings) {
  NewError.Info(common::session::ExportIDToError(ctx), "dialing TCP to ", dest);
  // An unknown security is refused before any socket opens: the peer must not see in the clear
  // what was meant to be enciphered.
  auto tls = tls::TLSConfigFor(*settings);
  if (!tls) co_return unexpected(std::move(tls.error()));
  auto config = TCPSettings(*settings);
  if (!config) co_return unexpected(std::move(config.error()));
  auto auth = HeaderAuthenticator(*config, "failed to get header settings", "failed to create header authenticator");
  if (!auth) co_return unexpected(std::move(auth.error()));

  auto conn = co_await DialSystem(ctx, dest, settings->socket_settings);
  if (!conn) co_return conn;
  if (*tls) {
    // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice.
    tls::ClientOptions options{.destination = dest};
    conn = co_await (*tls)->Client(std::move(*conn), std::move(options));
    if (!conn) co_return conn;
  }
  if (*auth) co_return (*auth)->Client(std::move(*conn));
  co_return conn;
}

const bool dialer_registered = RegisterTransportDialer("tcp", &Dial);

}  // namespace
}  // namespace zerran::transport::internet::tcp
