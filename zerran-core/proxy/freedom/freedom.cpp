/*
 * Opens a connection to a session's target and moves data between it and the link. New asks for
 * the policy manager and the DNS client, and Init completes the handler when both arrive, so
 * Process relies on Init having run. Process applies the override, dials with retries, and then
 * either gives the connection back to the inbound or runs a Relay with one job for each direction.
 */
#include "zerran-core/proxy/freedom/freedom.h"

#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/proxy/freedom/config.pb.h"
#include "zerran-core/proxy/freedom/errors.h"
#include "zerran-core/proxy/relay.h"
#include "zerran-core/transport/internet/handover.h"

namespace zerran::proxy::freedom {
namespace {

namespace buf = common::buf;
namespace pb = core::proxy::freedom;
using transport::internet::ConnectionPtr;

const bool registered = common::RegisterConfig<pb::Config>(&New);

// Streams go through the buffer adapters; datagrams keep one Buffer per datagram.
std::shared_ptr<buf::Writer> ConnWriter(const ConnectionPtr& conn, common::net::Network network) {
  if (network == common::net::Network::TCP) return buf::NewWriter(conn);
  return std::make_shared<buf::SequentialWriter>(conn);
}

std::shared_ptr<buf::Reader> ConnReader(const ConnectionPtr& conn, common::net::Network network) {
  if (network == common::net::Network::TCP) return buf::NewReader(conn);
  // A datagram connection that is itself a Reader is used directly, sharing ownership with conn;
  // otherwise a PacketReader wraps it.
  if (auto r = std::dynamic_pointer_cast<buf::Reader>(conn)) return r;
  return std::make_shared<buf::PacketReader>(conn);
}

}  // namespace

void Handler::Init(const pb::Config& config, std::shared_ptr<features::policy::Manager> policy_manager,
                   std::shared_ptr<features::dns::Client> dns) {
  // The cast relies on DomainStrategy having the same numbers as the configuration; renumbering
  // one side alone would silently switch strategies.
  domain_strategy_ = static_cast<DomainStrategy>(config.domain_strategy());
  timeout_ = config.timeout();
  user_level_ = config.user_level();
  if (config.has_destination_override()) {
    const auto& server = config.destination_override().server();
    if (server.has_address()) {
      // The "any" address means "keep the target's"; a record without an address does too.
      auto address = common::net::AsAddress(&server.address());
      if (!address.Absent() && address != common::net::AnyIP) override_address_ = std::move(address);
    }
    // The port is taken even when the address above was skipped, so an override can change the
    // port alone.
    override_port_ = static_cast<common::net::Port>(server.port());
  }
  policy_manager_ = std::move(policy_manager);
  dns_ = std::move(dns);
}

features::policy::Session Handler::Policy() const {
  // Dereferences the manager without a check, so Init must have run first.
  auto p = policy_manager_->ForLevel(user_level_);
  if (timeout_ > 0 && user_level_ == 0) p.Timeouts.ConnectionIdle = std::chrono::seconds(timeout_);
  return p;
}

// Address and port are replaced independently: with only port 8080 configured, example.com:80
// becomes example.com:8080. dest is taken by value, so the session's own target keeps what was
// asked for.
common::net::Destination Handler::Override(common::net::Destination dest) const {
  if (!override_address_.Absent()) dest.address = override_address_;
  if (override_port_ != 0) dest.port = override_port_;
  return dest;
}

boost::asio::awaitable<Result<void>> Handler::Process(common::Context ctx, transport::Link link,
                                                      std::shared_ptr<transport::internet::Dialer> dialer) {
  auto outbound = common::session::OutboundFromContext(ctx);
  // A session without a usable target ends here, before anything is dialed and so with nothing to
  // close.
  if (!outbound || !outbound->target.IsValid()) co_return unexpected(NewError("target not specified."));
  const auto destination = Override(outbound->target);
  const auto id = common::session::ExportIDToError(ctx);
  NewError.Info(id, "opening connection to ", destination);

  auto conn = co_await DialWithRetry(ctx, destination, *dialer);
  if (!conn) {
    co_return unexpected(NewError("failed to open connection to ", destination.String()).Base(std::move(conn.error())));
  }
  // Whatever way Process leaves, the dialed connection is closed after the relay has stopped its
  // idle check.
  transport::internet::CloseOnExit close_conn{*conn};

  const auto plcy = Policy();
  // A plain stream goes back to an inbound that asked for it: it joins its client and this
  // connection in one relay, under the earlier of both sides' timeouts.
  if (destination.network == common::net::Network::TCP) {
    auto handover = transport::internet::HandoverFromContext(ctx);
    // When Give returns false, the connection stays here and is relayed below like any other.
    if (handover && handover->Give(link, {.conn = *conn, .timeouts = plcy.Timeouts})) {
      NewError.Debug(id, "connection to ", destination, " given back to the inbound");
      // Disarms the guard: the inbound now uses this connection, and closing it on return would
      // cut off its relay.
      close_conn.conn = nullptr;
      co_return Result<void>{};
    }
  }
  // The executor is fetched on its own: temporaries beside a co_await are not safe with our compiler.
  auto executor = co_await boost::asio::this_coro::executor;
  // Declared after close_conn and therefore destroyed before it, as locals go in reverse order;
  // swapping the two would close the connection while the idle check still exists.
  Relay relay(NewError, plcy.Timeouts, executor, ctx);

  const auto network = destination.network;
  // The end of the request does not close the connection, because the destination may still be
  // answering on it. The response does close its target, link.writer, so that the inbound sees the
  // end.
  auto request = relay.Request({.from = link.reader,
                                .to = ConnWriter(*conn, network),
                                .failure = "failed to process request",
                                .close_when_done = false});
  auto response = relay.Response({.from = ConnReader(*conn, network),
                                  .to = link.writer,
                                  .failure = "failed to process response",
                                  .close_when_done = true});
  co_return co_await relay.Run(std::move(request), std::move(response));
}

Result<std::shared_ptr<Handler>> New(const common::Context& ctx, const pb::Config& config) {
  auto h = std::make_shared<Handler>();
  // The callback may run after New has returned, so it owns a copy of config rather than a
  // reference. It holds the handler weakly, so a waiting callback does not keep a discarded
  // handler alive.
  auto r = core::RequireFeatures(
      ctx, [weak = std::weak_ptr<Handler>(h), config](std::shared_ptr<features::policy::Manager> pm,
                                                      std::shared_ptr<features::dns::Client> dns) {
        if (auto self = weak.lock()) self->Init(config, std::move(pm), std::move(dns));
      });
  if (!r) return unexpected(std::move(r.error()));
  return h;
}

}  // namespace zerran::proxy::freedom
