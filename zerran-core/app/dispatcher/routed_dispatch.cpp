#include "zerran-core/app/dispatcher/default.h"

#include "zerran-core/app/dispatcher/errors.h"
#include "zerran-core/common/log/log.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/features/routing/session/context.h"
#include "zerran-core/transport/internet/handover.h"

namespace zerran::app::dispatcher {
namespace {

namespace session = common::session;

// Ends a link that no outbound will serve: the client reads the end and its writes fail.
void Abandon(const transport::Link& link) {
  (void)common::Close(*link.writer);
  (void)common::Interrupt(*link.reader);
}

}  // namespace

boost::asio::awaitable<void> DefaultDispatcher::routedDispatch(common::Context ctx, transport::Link link,
                                                               common::net::Destination destination) {
  const auto sid = session::ExportIDToError(ctx);
  std::shared_ptr<features::outbound::Handler> handler;

  if (const std::string forced = session::GetForcedOutboundTagFromContext(ctx); !forced.empty()) {
    // The detour is taken once: a request this one spawns is routed on its own.
    ctx = session::SetForcedOutboundTagToContext(ctx, "");
    handler = ohm_->GetHandler(forced);
    if (!handler) {
      NewError("non existing tag for platform initialized detour: ", forced).AtError().WriteToLog(sid);
      Abandon(link);
      co_return;
    }
    NewError("taking platform initialized detour [", forced, "] for [", destination.String(), "]").WriteToLog(sid);
  } else if (router_) {
    // Held while the route is read: the route answers through it.
    std::shared_ptr<const features::routing::Context> routing_ctx = features::routing::session::AsRoutingContext(ctx);
    auto route = co_await router_->AsyncPickRoute(routing_ctx);
    if (route) {
      const std::string tag = (*route)->GetOutboundTag();
      handler = ohm_->GetHandler(tag);
      if (handler) {
        NewError.Info(sid, "taking detour [", tag, "] for [", destination, "]");
      } else {
        NewError("non existing tag: ", tag).AtWarning().WriteToLog(sid);
      }
    } else {
      NewError.Info(sid, "default route for ", destination);
    }
  }

  if (!handler) handler = ohm_->GetDefaultHandler();
  if (!handler) {
    NewError("default outbound handler not exist").WriteToLog(sid);
    Abandon(link);
    co_return;
  }

  if (auto access = common::log::AccessMessageFromContext(ctx)) {
    if (std::string tag = handler->Tag(); !tag.empty()) access->detour = std::move(tag);
    // A copy is recorded: connections dialed through this one (a transport dialing through the
    // dispatcher) share the context's message, and the log writer may still be formatting the
    // record of an earlier dispatch when the next one fills in its detour.
    common::log::Record(std::make_shared<common::log::AccessMessage>(*access));
  }
  if (!handler->MayGiveConnectionBack()) {
    if (auto handover = transport::internet::HandoverFromContext(ctx)) handover->Decline(link.reader);
  }
  co_await handler->Dispatch(std::move(ctx), std::move(link));
}

}  // namespace zerran::app::dispatcher
