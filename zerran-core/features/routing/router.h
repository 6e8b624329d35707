#pragma once
// The router picks an outbound for each request from what its routing context tells.
#include <memory>
#include <string>
#include <vector>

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
  virtual Result<std::shared_ptr<Route>> PickRoute(const Context& ctx) = 0;
};

// "not enough information for making a decision": the router cannot tell.
Error ErrNoClue();

// The router of an engine configured without routing: it never knows.
class DefaultRouter final : public PassiveFeature<Router> {
 public:
  Result<std::shared_ptr<Route>> PickRoute(const Context& ctx) override;
};

}  // namespace zerran::features::routing
