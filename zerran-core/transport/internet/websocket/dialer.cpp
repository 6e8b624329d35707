// The "websocket" transport's dial: a system socket, TLS when the settings ask for it, then the
// upgrade, at once or with the first write when early data is configured.
#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/session/context.h"
#include "zerran-core/transport/internet/dial.h"
#include "zerran-core/transport/internet/registry.h"
#include "zerran-core/transport/internet/tls/config.h"
#include "zerran-core/transport/internet/websocket/config.h"
#include "zerran-core/transport/internet/websocket/config.pb.h"
#include "zerran-core/transport/internet/websocket/connection.h"
#include "zerran-core/transport/internet/websocket/errors.h"

namespace zerran::transport::internet::websocket {
namespace {

Upgrade UpgradeFor(const Config& config, const common::net::Destination& dest, bool secure) {
  Upgrade u;
  const std::uint16_t default_port = secure ? 443 : 80;
  std::string host = dest.address.Family().IsIPv6() ? "[" + dest.address.String() + "]" : dest.address.String();
  // The scheme's usual port is left out: a TLS dial to 443 gives the bare host, one to 8443
  // appends ":8443".
  if (dest.port != default_port) host += ":" + std::to_string(dest.port);
  u.target = NormalizedPath(config);
  u.url = std::string(secure ? "wss://" : "ws://") + host + u.target;
  u.host = host;
  for (auto& [key, value] : RequestHeaders(config)) {
    // Keys are canonical here, so a configured "host" matches too. It is kept out of the list
    // because the handshake takes the host separately; the url for messages still names the real
    // destination.
    if (key == "Host") {
      u.host = value;
    } else {
      u.headers.emplace_back(std::move(key), std::move(value));
    }
  }
  // A negative limit counts as none. WriteFirst converts this value to an unsigned size, where a
  // negative one would become huge.
  u.max_early_data = std::max(0, config.max_early_data());
  u.early_data_header = config.early_data_header_name();
  return u;
}

boost::asio::awaitable<Result<ConnectionPtr>> Dial(common::Context ctx, common::net::Destination dest,
                                                   MemoryStreamConfigPtr settings) {
  NewError("creating connection to ", dest).WriteToLog(common::session::ExportIDToError(ctx));
  // Settings are checked before the socket is opened, so a wrong record costs no connection.
  auto config = WebSocketSettings(*settings);
  if (!config) co_return unexpected(std::move(config.error()));
  auto tls = tls::TLSConfigFor(*settings);
  if (!tls) co_return unexpected(std::move(tls.error()));
  if ((*config)->use_browser_forwarding()) {
    // This build has no browser forwarder.
    co_return unexpected(NewError("failed to dial WebSocket").Base(NewError("cannot find browser forwarder service")));
  }
  // A null TLS config means a plain connection, which decides the scheme and the default port.
  auto upgrade = UpgradeFor(**config, dest, *tls != nullptr);

  auto conn = co_await DialSystem(ctx, dest, settings->socket_settings);
  if (!conn) co_return unexpected(NewError("failed to dial WebSocket").Base(std::move(conn.error())));
  // The TLS session takes the place of the plain connection, so the upgrade runs inside it. It is
  // kept to HTTP/1 because the upgrade is an HTTP/1.1 request.
  if (*tls) {
    // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice.
    tls::ClientOptions options{.destination = dest, .http1_only = true};
    conn = co_await (*tls)->Client(std::move(*conn), std::move(options));
    if (!conn) co_return unexpected(NewError("failed to dial WebSocket").Base(std::move(conn.error())));
  }
  // This returns with the socket, and TLS if configured, in place, but before the server has seen
  // an upgrade request.
  if (upgrade.max_early_data > 0) co_return DialDelayed(std::move(*conn), std::move(upgrade));
  auto upgraded = co_await DialNow(std::move(*conn), std::move(upgrade));
  if (!upgraded) co_return unexpected(NewError("failed to dial WebSocket").Base(std::move(upgraded.error())));
  co_return upgraded;
}

// Makes Dial reachable under the transport's name; nothing here calls it directly.
const bool ws_dialer_registered = RegisterTransportDialer("websocket", &Dial);

}  // namespace
}  // namespace zerran::transport::internet::websocket
