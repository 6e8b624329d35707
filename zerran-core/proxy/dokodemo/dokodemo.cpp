/*
 * Forwards accepted connections through the dispatcher, to a configured destination or to the one
 * recorded for the connection. New turns the settings into a Door, and a feature callback hands it
 * the policy manager later. For each connection, Process settles the destination, puts the user
 * level, access record and buffer policy into the session, dispatches, and then gives the client's
 * reader and writer to RelayToTarget. Apart from the policy manager, the Door's fields are set in
 * New and only read afterwards.
 */
#include "zerran-core/proxy/dokodemo/dokodemo.h"

#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/common/log/access.h"
#include "zerran-core/common/log/log.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/proxy/dokodemo/config.pb.h"
#include "zerran-core/proxy/target.h"

namespace zerran::proxy::dokodemo {
namespace {

namespace net = common::net;
namespace buf = common::buf;
inline constexpr common::errors::Origin NewError{"proxy/dokodemo"};

// The constant exists for its initializer, which registers the factory for this config type during
// static initialization.
const bool registered = common::RegisterConfig<core::proxy::dokodemo::Config>(
    [](const common::Context& ctx, const core::proxy::dokodemo::Config& c) { return Door::New(ctx, c); });

}  // namespace

Result<std::shared_ptr<Door>> Door::New(const common::Context& ctx, const core::proxy::dokodemo::Config& config) {
  auto d = std::make_shared<Door>();
  for (auto n : config.networks()) d->networks_.push_back(static_cast<net::Network>(n));
  // The second list is read only when the first is empty; the two are not merged. With TCP in
  // networks and UDP in network_list, the door serves TCP alone.
  if (d->networks_.empty()) {
    for (auto n : config.network_list().network()) d->networks_.push_back(static_cast<net::Network>(n));
  }
  if (d->networks_.empty()) return unexpected(NewError("no network specified"));
  if (config.has_address()) d->address_ = net::AsAddress(&config.address());
  d->port_ = static_cast<net::Port>(config.port());
  d->timeout_ = std::chrono::seconds(config.timeout());
  d->follow_redirect_ = config.follow_redirect();
  d->user_level_ = config.user_level();
  d->sockopt_ = common::session::SockoptFromContext(ctx);
  // The callback holds the door weakly, so a door dropped before the manager arrives is neither
  // kept alive nor touched.
  auto r = core::RequireFeatures(ctx, [weak = std::weak_ptr<Door>(d)](std::shared_ptr<features::policy::Manager> pm) {
    if (auto self = weak.lock()) self->policy_manager_ = std::move(pm);
  });
  if (!r) return unexpected(std::move(r.error()));
  return d;
}

features::policy::Session Door::Policy() const {
  // Until the manager has been delivered, the defaults stand in and a null pointer is not
  // dereferenced.
  auto p = policy_manager_ ? policy_manager_->ForLevel(user_level_) : features::policy::SessionDefault();
  // A timeout of 300 gives 300 idle seconds at level 0 and is ignored at level 1; a timeout of 0
  // leaves the policy's own value.
  if (timeout_.count() > 0 && user_level_ == 0) p.Timeouts.ConnectionIdle = timeout_;
  return p;
}

boost::asio::awaitable<Result<void>> Door::Process(common::Context ctx, net::Network network,
                                                   transport::internet::ConnectionPtr conn,
                                                   std::shared_ptr<features::routing::Dispatcher> dispatcher) {
  const auto session_id = common::session::ExportIDToError(ctx);
  const auto from = conn->RemoteAddr().NetAddr();
  NewError.Debug(session_id, "processing connection from: ", from);

  net::Destination dest{address_, port_, network};
  bool overridden = false;
  if (follow_redirect_) {
    // The worker records the original destination when the platform reports one; no transport
    // here reports a handshake address, so that is the only source.
    if (auto outbound = common::session::OutboundFromContext(ctx); outbound && outbound->target.IsValid()) {
      // The recorded target replaces address, port and network together, so from here dest.network
      // may differ from the network the client came in on.
      dest = outbound->target;
      overridden = true;
    }
  }
  // Without a configured address, a connection gets past this check only if a recorded target
  // replaced dest above.
  if (!dest.IsValid() || dest.address.Absent()) co_return unexpected(NewError("unable to get destination"));
  if (overridden && network != net::Network::TCP) {
    // Replies would have to leave from the original destination's address, which needs the
    // transparent-proxy socket option and its privileges; this build does not open such sockets.
    co_return unexpected(NewError("transparent UDP forwarding is not supported by this build"));
  }

  if (auto inbound = common::session::InboundFromContext(ctx)) {
    // A new user object per connection, so setting the level here changes no record that another
    // session holds.
    auto user = std::make_shared<common::protocol::MemoryUser>();
    user->level = user_level_;
    inbound->user = std::move(user);
  }
  ctx = common::log::ContextWithAccepted(ctx, from, dest);
  NewError.Info(session_id, "received request for ", from);

  const auto policy = Policy();
  // Must come before the dispatch, which receives this ctx and with it the buffer limits.
  ctx = features::policy::ContextWithBufferPolicy(ctx, policy.Buffer);
  // A stream both ways may go straight to the outbound's connection.
  auto target = co_await DispatchTarget(*dispatcher, ctx, dest,
                                        network == net::Network::TCP && dest.network == net::Network::TCP);
  if (!target) co_return unexpected(NewError("failed to dispatch request").Base(std::move(target.error())));

  ClientStream client;
  // The writer follows the network the client came in on, the reader that of the destination. A
  // TCP client whose recorded target is UDP therefore gets a stream writer and a packet reader.
  if (network == net::Network::TCP) {
    client.writer = buf::NewWriter(conn);
  } else {
    client.writer = std::make_shared<buf::SequentialWriter>(conn);
  }
  if (dest.network == net::Network::UDP) {
    client.reader = buf::NewPacketReader(conn);
  } else {
    client.reader = buf::NewReader(conn);
  }
  const StreamFailures failures{.request = "failed to transport request", .response = "failed to transport response"};
  co_return co_await RelayToTarget(NewError, policy.Timeouts, std::move(ctx), std::move(*target), std::move(client),
                                   failures);
}

}  // namespace zerran::proxy::dokodemo
