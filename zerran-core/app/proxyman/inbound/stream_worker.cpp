/*
 * Opens a TCP or UNIX listener and turns accepted connections into sessions handed to the proxy.
 * The handler that Start installs locks a weak reference to the worker and passes the result to
 * Callback, which builds the context in layers (ID, outbound, inbound, content) before calling
 * Process. The listener handle is the state that Start and Close share under mu_; the settings are
 * const and read without a lock.
 */
#include "zerran-core/app/proxyman/inbound/stream_worker.h"

#include "zerran-core/app/proxyman/inbound/errors.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/listen.h"
#include "zerran-core/transport/internet/stat_connection.h"

namespace zerran::app::proxyman::inbound {
namespace {

namespace net = common::net;
namespace session = common::session;

// Missing stream or socket settings count as transparent proxying being off.
bool TProxyMode(const transport::internet::MemoryStreamConfigPtr& stream) {
  return stream && stream->socket_settings &&
         stream->socket_settings->tproxy() == core::transport::internet::SocketConfig::TProxy;
}

}  // namespace

std::shared_ptr<session::Content> NewContent(const WorkerSettings& s) {
  auto content = std::make_shared<session::Content>();
  if (s.sniffing) content->sniffing_request = *s.sniffing;
  return content;
}

Result<void> StreamWorker::Start() {
  // A weak reference keeps the listener from owning the worker that owns it. The worker must
  // therefore be held by a shared_ptr, or the lock yields null and Callback closes the connection
  // at once.
  auto handler = [weak = weak_from_this()](common::Context ctx, transport::internet::ConnectionPtr conn) {
    return Callback(weak.lock(), std::move(ctx), std::move(conn));
  };
  Result<transport::internet::ListenerPtr> hub =
      kind_ == Kind::kTCP ? transport::internet::ListenTCP(s_.ctx, s_.address, s_.port, s_.stream, handler)
                          : transport::internet::ListenUnix(s_.ctx, s_.address, s_.stream, handler);
  if (!hub) {
    if (kind_ == Kind::kTCP) {
      return unexpected(NewError("failed to listen TCP on ", s_.port).AtWarning().Base(std::move(hub.error())));
    }
    return unexpected(
        NewError("failed to listen Unix Domain Socket on ", s_.address.String()).AtWarning().Base(std::move(hub.error())));
  }
  std::lock_guard lock(mu_);
  hub_ = std::move(*hub);
  return {};
}

Result<void> StreamWorker::Close() {
  transport::internet::ListenerPtr hub;
  {
    std::lock_guard lock(mu_);
    // Moving the handle out leaves hub_ null, so a repeated Close skips the listener, and the
    // listener is closed without holding mu_.
    hub = std::move(hub_);
  }
  std::vector<std::optional<Error>> errs;
  if (hub) {
    if (auto r = hub->Close(); !r) errs.emplace_back(std::move(r.error()));
  }
  // The proxy is closed even if the listener failed to close; both errors are gathered and
  // reported as one.
  if (auto r = common::Close(*s_.proxy); !r) errs.emplace_back(std::move(r.error()));
  if (auto err = common::errors::Combine(std::move(errs))) {
    return unexpected(NewError("failed to close all resources").Base(std::move(*err)));
  }
  return {};
}

boost::asio::awaitable<void> StreamWorker::Callback(std::shared_ptr<StreamWorker> self, common::Context conn_ctx,
                                                    transport::internet::ConnectionPtr conn) {
  if (!self) {
    (void)conn->Close();
    co_return;
  }
  // This reference stays valid across the co_await below because self, a by-value parameter, lives
  // in the coroutine frame.
  const WorkerSettings& settings = self->s_;
  const Kind kind = self->kind_;
  const auto id = session::NewID();
  auto ctx = session::ContextWithID(conn_ctx, id);
  if (kind == Kind::kTCP && settings.recv_orig_dest && TProxyMode(settings.stream)) {
    // With transparent proxying the socket's local address is where the client meant to go.
    if (auto dest = conn->LocalAddr(); dest.IsValid()) {
      auto outbound = std::make_shared<session::Outbound>();
      outbound->target = dest;
      ctx = session::ContextWithOutbound(ctx, outbound);
    }
  }
  auto in = std::make_shared<session::Inbound>();
  in->source = conn->RemoteAddr();
  in->gateway =
      kind == Kind::kTCP ? net::TCPDestination(settings.address, settings.port) : net::UnixDestination(settings.address);
  in->tag = settings.tag;
  ctx = session::ContextWithInbound(ctx, in);
  ctx = session::ContextWithContent(ctx, NewContent(settings));

  // The wrapper replaces conn, so Process and the final Close both go through it. With neither
  // counter set, the connection is passed on unwrapped.
  if (settings.uplink_counter || settings.downlink_counter) {
    conn = std::make_shared<transport::internet::StatCouterConnection>(conn, settings.uplink_counter,
                                                                       settings.downlink_counter);
  }
  auto result = co_await settings.proxy->Process(ctx, kind == Kind::kTCP ? net::Network::TCP : net::Network::UNIX, conn,
                                                 settings.dispatcher);
  if (!result) NewError("connection ends").Base(std::move(result.error())).AtInfo().WriteToLog(id);
  if (auto r = conn->Close(); !r) NewError("failed to close connection").Base(std::move(r.error())).AtInfo().WriteToLog(id);
}

}  // namespace zerran::app::proxyman::inbound
