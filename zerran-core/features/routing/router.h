#pragma once
// The router picks an outbound for each request from what its routing context tells.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/features/feature.h"

namespace zerran::features::routing {

class Context;

// The outcome of routing: the request's view plus the chosen outbound.
class Route {
 public:
  virtual ~Route() = default;
  virtual std::string GetOutboundTag() const = 0;
  virtual std::vector<std::string> GetOutboundGroupTags() const = 0;
};

class Router : public FeatureInterface<Router> {
 public:
  // May wait for name resolution on the calling thread: for callers that are not engine threads.
  virtual Result<std::shared_ptr<Route>> PickRoute(const Context& ctx) = 0;
  // The same decision for an engine thread: a name lookup it needs is awaited, never blocked on.
  // The route answers while `ctx` lives. The default decides at once with PickRoute.
  virtual boost::asio::awaitable<Result<std::shared_ptr<Route>>> AsyncPickRoute(std::shared_ptr<const Context> ctx);
};

// "not enough information for making a decision": the router cannot tell.
Error ErrNoClue();

// The router of an engine configured without routing: it never knows.
class DefaultRouter final : public PassiveFeature<Router> {
 public:
  Result<std::shared_ptr<Route>> PickRoute(const Context& ctx) override;
};

}  // namespace zerran::features::routing
