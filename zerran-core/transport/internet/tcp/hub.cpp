/*
 * Opens a listening socket, TCP or UNIX, and turns what it accepts into ready connections for a
 * handler. ListenTCP settles the configuration and opens the socket, the Listener constructor
 * spawns AcceptLoop, and the loop spawns one Serve per connection. The TLS configuration and the
 * header authenticator are built once and shared by the connections; either may be null, which
 * skips its step. Handshakes run in Serve, so a slow peer does not hold up the next accept.
 */
#include "zerran-core/transport/internet/tcp/hub.h"

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/runtime/io_pool.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/registry.h"
#include "zerran-core/transport/internet/tcp/config.h"
#include "zerran-core/transport/internet/tcp/config.pb.h"
#include "zerran-core/transport/internet/tcp/errors.h"
#include "zerran-core/transport/internet/tls/config.h"

namespace zerran::transport::internet::tcp {
namespace {

namespace asio = boost::asio;

// The layers come off from the outside in: Prepare first, then TLS, then the header authenticator,
// whose bytes travel inside TLS. The dialer applies TLS and the authenticator in the same order,
// so both ends must change together.
asio::awaitable<void> Serve(common::Context ctx, std::shared_ptr<SystemListener> listener,
                            std::shared_ptr<tls::TlsConfig> tls, std::shared_ptr<ConnectionAuthenticator> auth,
                            ConnHandler handler, ConnectionPtr conn) {
  // Whatever still holds the context when the handler is done, the connection no longer counts.
  struct Release {
    // A reference is enough: ctx is a parameter kept in the coroutine frame, and this local is
    // destroyed before it.
    const common::Context& ctx;
    ~Release() { common::runtime::ReleaseLoad(ctx); }
  } release{ctx};
  conn = co_await listener->Prepare(std::move(conn));
  // The listener is not needed past Prepare; without this, Serve would hold it for as long as the
  // connection lives.
  listener.reset();
  if (tls) {
    const auto remote = conn->RemoteAddr();
    // conn is passed without a move, so it still names the raw connection and can be closed if the
    // handshake fails.
    auto secured = co_await tls->Server(conn);
    if (!secured) {
      NewError("failed to complete TLS handshake with ", remote)
          .Base(std::move(secured.error()))
          .WriteToLog(common::session::ExportIDToError(ctx));
      (void)conn->Close();
      co_return;
    }
    conn = std::move(*secured);
  }
  if (auth) conn = auth->Server(std::move(conn));
  co_await handler(ctx, std::move(conn));
}

asio::awaitable<void> AcceptLoop(common::Context ctx, std::shared_ptr<SystemListener> listener,
                                 std::shared_ptr<tls::TlsConfig> tls, std::shared_ptr<ConnectionAuthenticator> auth,
                                 ConnHandler handler) {
  common::runtime::Placement placed;
  // The callback keeps the whole placement, not only the executor it returns, so that Serve is
  // spawned on the same executor and counted with the same load.
  const SystemListener::Place place = [&placed] {
    placed = common::runtime::PlaceConnection();
    return placed.executor;
  };
  while (true) {
    auto conn = co_await listener->Accept(place);
    if (conn) {
      // Serve and the closing callback each hold a copy of this pointer, so it must not be moved
      // into either.
      ConnectionPtr accepted = std::move(*conn);
      auto conn_ctx = common::runtime::ContextWithLoad(ctx, placed.Count());
      common::task::Spawn(conn_ctx, placed.executor, Serve(conn_ctx, listener, tls, auth, handler, accepted),
                          [accepted] { (void)accepted->Close(); });
      continue;
    }
    const auto action = ClassifyAcceptError(conn.error(), listener->Closed());
    if (action == AcceptErrorAction::Stop) co_return;
    NewError("failed to accepted raw connections")
        .Base(std::move(conn.error()))
        .AtWarning()
        .WriteToLog(common::session::ExportIDToError(ctx));
    if (action == AcceptErrorAction::Backoff) {
      // as_tuple makes the wait return its error instead of throwing, so an interrupted wait
      // simply leads back to Accept.
      asio::steady_timer timer(co_await asio::this_coro::executor, kAcceptBackoff);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
}

}  // namespace

// A closed listener outranks the code: EMFILE with listener_closed set gives Stop, without it
// Backoff. Running out of descriptors is not cured by an instant retry, which would only spin. Any
// other code, such as ECONNABORTED, gives Retry.
AcceptErrorAction ClassifyAcceptError(const Error& err, bool listener_closed) {
  const std::error_code code = err.Code();
  const bool closed = listener_closed || code == std::error_code(ECANCELED, std::system_category()) ||
                      code == std::error_code(EBADF, std::system_category());
  if (closed) return AcceptErrorAction::Stop;
  if (code == std::error_code(EMFILE, std::system_category()) || code == std::error_code(ENFILE, std::system_category())) {
    return AcceptErrorAction::Backoff;
  }
  return AcceptErrorAction::Retry;
}

// The loop gets its own copy of listener_, because Addr and Close go on using the member. The gate
// must exist before loop_ctx, which carries it to the loop and its connections.
Listener::Listener(const common::Context& ctx, std::shared_ptr<SystemListener> listener,
                   std::shared_ptr<tls::TlsConfig> tls, std::shared_ptr<ConnectionAuthenticator> authenticator,
                   ConnHandler handler)
    : listener_(std::move(listener)), gate_(common::task::Gate::New(common::task::GateFromContext(ctx))) {
  const auto loop_ctx = common::task::ContextWithGate(ctx, gate_);
  common::task::Spawn(loop_ctx, listener_->Executor(),
                      AcceptLoop(loop_ctx, listener_, std::move(tls), std::move(authenticator), std::move(handler)));
}

// The socket is closed first, so that no new connection is accepted while the gate closes. The
// gate is closed even if the socket reports a failure, and that failure is what the caller gets.
// The destructor calls this again after an explicit Close, so both steps must bear repeating.
Result<void> Listener::Close() {
  auto closed = listener_->Close();
  gate_->Close();
  return closed;
}

// The loop holds the system listener; only closing it ends the loop.
Listener::~Listener() { (void)Close(); }

Result<ListenerPtr> ListenTCP(common::Context ctx, common::net::Address address, common::net::Port port,
                              MemoryStreamConfigPtr settings, ConnHandler handler) {
  const auto session = common::session::ExportIDToError(ctx);
  auto config = TCPSettings(*settings);
  if (!config) return unexpected(std::move(config.error()));
  auto sockopt = settings->socket_settings;
  if (*config != nullptr) {
    // The flag is set on a copy, so the settings record stays as it was. Either source can turn
    // the PROXY protocol on and neither can turn it off: false in the socket options and true here
    // gives true.
    auto merged = sockopt ? std::make_shared<SocketConfig>(*sockopt) : std::make_shared<SocketConfig>();
    merged->set_accept_proxy_protocol(merged->accept_proxy_protocol() || (*config)->accept_proxy_protocol());
    sockopt = std::move(merged);
  }
  // TLS and header settings are resolved before the socket opens, so a bad configuration never
  // leaves a bound port behind.
  auto tls = tls::TLSConfigFor(*settings);
  if (!tls) return unexpected(std::move(tls.error()));
  auto auth = HeaderAuthenticator(*config, "invalid header settings", "invalid header settings.");
  if (!auth) return unexpected(std::move(auth.error()));

  Result<std::shared_ptr<SystemListener>> listener;
  // Port 0 does not ask for an ephemeral port here; it means that the address is a UNIX socket's.
  if (port != 0) {
    listener = ListenSystem(ctx, common::net::TCPDestination(address, port), sockopt.get());
    if (!listener) {
      return unexpected(NewError("failed to listen TCP on ", address, ":", port).Base(std::move(listener.error())));
    }
    NewError("listening TCP on ", address, ":", port).WriteToLog(session);
  } else {
    listener = ListenSystem(ctx, common::net::UnixDestination(address), sockopt.get());
    if (!listener) {
      return unexpected(NewError("failed to listen Unix Domain Socket on ", address).Base(std::move(listener.error())));
    }
    NewError("listening Unix Domain Socket on ", address).WriteToLog(session);
  }
  if (sockopt && sockopt->accept_proxy_protocol()) NewError("accepting PROXY protocol").AtWarning().WriteToLog(session);
  return ListenerPtr(std::make_shared<Listener>(ctx, std::move(*listener), std::move(*tls), std::move(*auth), std::move(handler)));
}

namespace {
const bool listener_registered = RegisterTransportListener("tcp", &ListenTCP);
}  // namespace

}  // namespace zerran::transport::internet::tcp
