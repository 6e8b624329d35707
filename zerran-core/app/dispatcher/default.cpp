#include "zerran-core/app/dispatcher/default.h"

#include <boost/asio/this_coro.hpp>

#include "zerran-core/app/dispatcher/cached_reader.h"
#include "zerran-core/app/dispatcher/config.pb.h"
#include "zerran-core/app/dispatcher/errors.h"
#include "zerran-core/app/dispatcher/sniffing.h"
#include "zerran-core/app/dispatcher/stats.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/strings/ascii.h"
#include "zerran-core/common/task/gate.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/transport/internet/handover.h"
#include "zerran-core/transport/internet/tagged.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::app::dispatcher {
namespace {

namespace session = common::session;
namespace net = common::net;

const bool registered = common::RegisterConfig<core::app::dispatcher::Config>(
    [](const common::Context& ctx, const core::app::dispatcher::Config& c) { return DefaultDispatcher::New(ctx, c); });

// Wraps the writer into a counter of the user's traffic in one direction, when the statistics
// feature gives that counter.
void CountUserTraffic(features::stats::Manager& stats, const std::string& email, const char* direction,
                      std::shared_ptr<common::buf::Writer>& writer) {
  auto counter = features::stats::GetOrRegisterCounter(stats, "user>>>" + email + ">>>traffic>>>" + direction);
  if (counter) writer = std::make_shared<SizeStatWriter>(std::move(counter), std::move(writer));
}

// Takes the sniffed protocol, and the sniffed domain as the target when the inbound asked for it.
void ApplySniffResult(const common::Context& ctx, const SniffResult& result, net::Destination& destination) {
  auto content = session::ContentFromContext(ctx);
  content->protocol = result.Protocol();
  if (!shouldOverride(result, content->sniffing_request.override_destination_for_protocol)) return;
  const std::string domain = result.Domain();
  // A name the client wrote is routed by: one that is not a plain host name (a NUL that cuts it
  // short for the resolver, a line feed) would be routed as one name and dialled as another.
  if (!common::strings::IsHostName(domain)) {
    NewError("sniffed domain is not a host name, not overriding: ", domain).WriteToLog(session::ExportIDToError(ctx));
    return;
  }
  NewError.Info(session::ExportIDToError(ctx), "sniffed domain: ", domain);
  destination.address = net::ParseAddress(domain);
  session::OutboundFromContext(ctx)->target = destination;
}

}  // namespace

Result<std::shared_ptr<DefaultDispatcher>> DefaultDispatcher::New(const common::Context& ctx,
                                                                  const core::app::dispatcher::Config&) {
  std::shared_ptr<DefaultDispatcher> d(new DefaultDispatcher());
  auto r = core::RequireFeatures(ctx, [weak = std::weak_ptr<DefaultDispatcher>(d)](
                                          std::shared_ptr<features::outbound::Manager> om,
                                          std::shared_ptr<features::routing::Router> router,
                                          std::shared_ptr<features::policy::Manager> pm,
                                          std::shared_ptr<features::stats::Manager> sm) {
    if (auto self = weak.lock()) self->Init(std::move(om), std::move(router), std::move(pm), std::move(sm));
  });
  if (!r) return unexpected(std::move(r.error()));
  // Transports of this engine that dial through one of its outbounds go through this dispatcher.
  transport::internet::InstallDispatcherTaggedDialer(ctx, d);
  return d;
}

DefaultDispatcher::DefaultDispatcher(std::shared_ptr<features::outbound::Manager> ohm,
                                     std::shared_ptr<features::routing::Router> router,
                                     std::shared_ptr<features::policy::Manager> policy,
                                     std::shared_ptr<features::stats::Manager> stats) {
  Init(std::move(ohm), std::move(router), std::move(policy), std::move(stats));
}

void DefaultDispatcher::Init(std::shared_ptr<features::outbound::Manager> ohm,
                             std::shared_ptr<features::routing::Router> router,
                             std::shared_ptr<features::policy::Manager> policy,
                             std::shared_ptr<features::stats::Manager> stats) {
  ohm_ = std::move(ohm);
  router_ = std::move(router);
  policy_ = std::move(policy);
  stats_ = std::move(stats);
}

DefaultDispatcher::LinkPair DefaultDispatcher::getLink(const common::Context& ctx) const {
  const auto options = transport::pipe::OptionsFromContext(ctx);
  auto uplink = transport::pipe::New(options);
  auto downlink = transport::pipe::New(options);
  LinkPair links{.inbound = {downlink.reader, uplink.writer}, .outbound = {uplink.reader, downlink.writer}};

  auto inbound = session::InboundFromContext(ctx);
  if (inbound && inbound->user && !inbound->user->email.empty()) {
    const auto& user = *inbound->user;
    const auto p = policy_->ForLevel(user.level);
    if (p.Stats.UserUplink) CountUserTraffic(*stats_, user.email, "uplink", links.inbound.writer);
    if (p.Stats.UserDownlink) CountUserTraffic(*stats_, user.email, "downlink", links.outbound.writer);
    links.counted = p.Stats.UserUplink || p.Stats.UserDownlink;
  }
  return links;
}

boost::asio::awaitable<Result<transport::Link>> DefaultDispatcher::Dispatch(common::Context ctx,
                                                                            net::Destination destination) {
  if (!destination.IsValid()) core::FatalProgrammingError("Dispatcher: Invalid destination.");
  auto ob = std::make_shared<session::Outbound>();
  ob->target = destination;
  ctx = session::ContextWithOutbound(ctx, std::move(ob));

  auto links = getLink(ctx);
  auto content = session::ContentFromContext(ctx);
  if (!content) {
    content = std::make_shared<session::Content>();
    ctx = session::ContextWithContent(ctx, content);
  }

  // The routing coroutine keeps the dispatcher alive and stays on the connection's executor.
  auto self = shared_from_this();
  auto ex = co_await boost::asio::this_coro::executor;
  const auto& request = content->sniffing_request;
  const bool sniff = request.enabled && destination.network == net::Network::TCP;
  // The outbound may give its connection back only when nothing here must see the bytes.
  auto handover = transport::internet::HandoverFromContext(ctx);
  if (handover && !sniff && !links.counted) {
    handover->Bind(links.outbound);
  } else if (handover) {
    handover->Refuse();
  }
  // Closing the engine interrupts the routing task's ends; the outbound then stops as well.
  auto interrupt = [link = links.outbound, handover] {
    if (handover) handover->Decline(link.reader);
    (void)common::Interrupt(*link.reader);
    (void)common::Interrupt(*link.writer);
  };
  if (request.enabled && !sniff) {
    // Datagrams are not held back for their content: only the request itself is looked at.
    if (auto result = co_await sniffer(ctx, nullptr, true)) ApplySniffResult(ctx, **result, destination);
  }
  common::task::Spawn(ctx, ex, Route(self, sniff, ctx, links.outbound, destination), interrupt);
  co_return links.inbound;
}

boost::asio::awaitable<void> DefaultDispatcher::Route(std::shared_ptr<DefaultDispatcher> self, bool sniff,
                                                      common::Context ctx, transport::Link link,
                                                      net::Destination destination) {
  // However routing ends (no outbound, an outbound that relays the link itself, a failure), an
  // inbound waiting for the connection hears that it will not come.
  struct DeclineOnExit {
    std::shared_ptr<transport::internet::Handover> handover;
    std::weak_ptr<common::buf::Reader> reader;
    ~DeclineOnExit() {
      if (handover) handover->Decline(reader);
    }
  } decline{transport::internet::HandoverFromContext(ctx), link.reader};
  if (sniff) {
    co_await self->sniffAndDispatch(std::move(ctx), std::move(link), std::move(destination));
  } else {
    co_await self->routedDispatch(std::move(ctx), std::move(link), std::move(destination));
  }
}

boost::asio::awaitable<void> DefaultDispatcher::sniffAndDispatch(common::Context ctx, transport::Link link,
                                                                 net::Destination destination) {
  auto pipe_reader = std::dynamic_pointer_cast<common::buf::TimeoutReader>(link.reader);
  if (!pipe_reader) core::FatalProgrammingError("Dispatcher: the uplink reader has no read timeout.");
  auto cached = std::make_shared<CachedReader>(std::move(pipe_reader));
  link.reader = cached;
  const bool metadata_only = session::ContentFromContext(ctx)->sniffing_request.metadata_only;
  if (auto result = co_await sniffer(ctx, cached.get(), metadata_only)) ApplySniffResult(ctx, **result, destination);
  co_await routedDispatch(std::move(ctx), std::move(link), std::move(destination));
}

}  // namespace zerran::app::dispatcher
