#pragma once
// The engine's dispatcher: joins each inbound request to the outbound handler the router picks,
// after sniffing the request's first bytes when its inbound asks for it.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/features/outbound/outbound.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/features/routing/router.h"
#include "zerran-core/features/stats/stats.h"
#include "zerran-core/transport/link.h"

namespace zerran::core::app::dispatcher {
class Config;
}

namespace zerran::app::dispatcher {

class DefaultDispatcher final : public features::routing::Dispatcher,
                                public std::enable_shared_from_this<DefaultDispatcher> {
 public:
  // Registered for the configuration record: wires itself once the engine has the outbound
  // manager, the router, the policy manager and the statistics manager.
  static Result<std::shared_ptr<DefaultDispatcher>> New(const common::Context& ctx,
                                                        const core::app::dispatcher::Config& config);
  // Wired by hand; the router may be absent.
  DefaultDispatcher(std::shared_ptr<features::outbound::Manager> ohm, std::shared_ptr<features::routing::Router> router,
                    std::shared_ptr<features::policy::Manager> policy, std::shared_ptr<features::stats::Manager> stats);

  Result<void> Start() override { return {}; }
  Result<void> Close() override { return {}; }

  // Returns the inbound's link at once; sniffing (per the context's sniffing request), routing
  // and the outbound's work run in a coroutine spawned on the caller's executor.
  boost::asio::awaitable<Result<transport::Link>> Dispatch(common::Context ctx,
                                                           common::net::Destination destination) override;

 private:
  struct LinkPair {
    transport::Link inbound;
    transport::Link outbound;
    bool counted = false;  // a user's traffic counter wraps a side
  };

  DefaultDispatcher() = default;
  void Init(std::shared_ptr<features::outbound::Manager> ohm, std::shared_ptr<features::routing::Router> router,
            std::shared_ptr<features::policy::Manager> policy, std::shared_ptr<features::stats::Manager> stats);

  // Two pipes sized by the context's buffer policy, with the user's traffic counters on them.
  LinkPair getLink(const common::Context& ctx) const;
  // Sniffs the outbound side's first bytes, then routes.
  boost::asio::awaitable<void> sniffAndDispatch(common::Context ctx, transport::Link link,
                                                common::net::Destination destination);
  // Picks the outbound handler (forced tag, router, default) and hands it the link.
  boost::asio::awaitable<void> routedDispatch(common::Context ctx, transport::Link link,
                                              common::net::Destination destination);
  // The routing task, holding the dispatcher for as long as it runs.
  static boost::asio::awaitable<void> Route(std::shared_ptr<DefaultDispatcher> self, bool sniff, common::Context ctx,
                                            transport::Link link, common::net::Destination destination);

  std::shared_ptr<features::outbound::Manager> ohm_;
  std::shared_ptr<features::routing::Router> router_;
  std::shared_ptr<features::policy::Manager> policy_;
  std::shared_ptr<features::stats::Manager> stats_;
};

}  // namespace zerran::app::dispatcher
