#pragma once
// A feature is one component of an engine (router, dispatcher, statistics...). Features find each
// other by the interface they provide: each interface names its own type key.
#include <typeindex>

#include "zerran-core/common/common.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::features {

class Feature : public common::Object, public common::Closable {
 public:
  virtual Result<void> Start() = 0;
  // The key of the interface this feature provides, not of its concrete type.
  virtual std::type_index Type() const = 0;
};

// Base of a feature interface: `class Router : public FeatureInterface<Router>`. The key of every
// implementation is then typeid(Router).
template <typename Interface>
class FeatureInterface : public Feature {
 public:
  static std::type_index FeatureType() { return typeid(Interface); }
  std::type_index Type() const final { return FeatureType(); }
};

// A feature of this system that starts and closes with nothing to do.
template <typename Interface>
class PassiveFeature : public Interface {
 public:
  Result<void> Start() override { return {}; }
  Result<void> Close() override { return {}; }
};

// Anything usable as a parameter of a dependency callback.
template <typename T>
concept FeatureType = std::derived_from<T, Feature> && requires { T::FeatureType(); };

}  // namespace zerran::features
