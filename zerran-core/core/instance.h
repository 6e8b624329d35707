#pragma once
// The engine: the features built from one configuration, wired to each other by dependency
// callbacks, started and closed in registration order.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/features/feature.h"

namespace zerran::common::task {
class Gate;
}  // namespace zerran::common::task

namespace zerran::core {

class Config;
class InboundHandlerConfig;
class OutboundHandlerConfig;

// What StartZerran hands to its caller.
class Server {
 public:
  virtual ~Server() = default;
  virtual Result<void> Start() = 0;
  virtual Result<void> Close() = 0;
};

class Instance final : public Server, public std::enable_shared_from_this<Instance> {
 public:
  static Result<std::shared_ptr<Instance>> New(const Config& config);
  ~Instance() override;

  Result<void> Start() override;
  Result<void> Close() override;
  std::type_index Type() const { return typeid(Instance); }

  Result<void> AddFeature(std::shared_ptr<features::Feature> feature);
  // The first feature registered under the key, or nullptr.
  std::shared_ptr<features::Feature> GetFeature(std::type_index key) const;
  template <features::FeatureType F>
  std::shared_ptr<F> GetFeature() const {
    return std::dynamic_pointer_cast<F>(GetFeature(F::FeatureType()));
  }

  // Calls `callback` once every feature it takes (std::shared_ptr<Interface> parameters) exists:
  // at once when they do, otherwise when the last of them is added. Returns the callback's error
  // when it ran now.
  template <typename F>
  Result<void> RequireFeatures(F&& callback);

  Result<void> AddInboundHandler(const InboundHandlerConfig& config);
  Result<void> AddOutboundHandler(const OutboundHandlerConfig& config);

  // The engine's root context; it carries the instance itself.
  const zerran::common::Context& Context() const { return ctx_; }
  bool Running() const { return running_; }

 private:
  struct Resolution {
    std::vector<std::type_index> deps;
    // Returns nullopt when some feature is still missing, else the callback's outcome.
    std::function<std::optional<Result<void>>(const Instance&)> attempt;
  };

  Instance() = default;
  Result<void> Init(const Config& config);
  Result<void> RequireResolution(Resolution r);

  std::mutex access_;
  std::vector<std::shared_ptr<features::Feature>> features_;
  std::optional<std::vector<Resolution>> feature_resolutions_;
  bool running_ = false;
  // Every session the engine starts runs in this gate; closing the engine ends and awaits them.
  std::shared_ptr<zerran::common::task::Gate> gate_;
  zerran::common::Context ctx_;
};

// The instance a context carries; a context without one is a programming error.
Instance& MustFromContext(const zerran::common::Context& ctx);
// The instance a context carries, or nullptr.
Instance* FromContext(const zerran::common::Context& ctx);
zerran::common::Context WithInstance(const zerran::common::Context& ctx, Instance& instance);
// Creates the object a record describes, with the instance (if any) in the context.
Result<zerran::common::ObjectPtr> CreateObject(Instance* instance, const google::protobuf::Message& config);
// The package-level form: uses the instance carried by the context.
template <typename F>
Result<void> RequireFeatures(const zerran::common::Context& ctx, F&& callback) {
  return MustFromContext(ctx).RequireFeatures(std::forward<F>(callback));
}

void PrintDeprecatedFeatureWarning(std::string_view feature);

[[noreturn]] void FatalProgrammingError(const char* what);

namespace detail {

template <typename T>
struct CallbackTraits : CallbackTraits<decltype(&T::operator())> {};
template <typename C, typename R, typename... Args>
struct CallbackTraits<R (C::*)(Args...) const> {
  using Result = R;
  using Params = std::tuple<std::remove_cvref_t<Args>...>;
};
template <typename C, typename R, typename... Args>
struct CallbackTraits<R (C::*)(Args...)> : CallbackTraits<R (C::*)(Args...) const> {};
template <typename R, typename... Args>
struct CallbackTraits<R (*)(Args...)> {
  using Result = R;
  using Params = std::tuple<std::remove_cvref_t<Args>...>;
};

template <typename P>
struct FeatureParam;
template <features::FeatureType F>
struct FeatureParam<std::shared_ptr<F>> {
  using Type = F;
};

}  // namespace detail

template <typename F>
Result<void> Instance::RequireFeatures(F&& callback) {
  using Traits = detail::CallbackTraits<std::decay_t<F>>;
  using Params = typename Traits::Params;
  constexpr std::size_t n = std::tuple_size_v<Params>;
  Resolution r;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    r.deps = {detail::FeatureParam<std::tuple_element_t<I, Params>>::Type::FeatureType()...};
    r.attempt = [cb = std::forward<F>(callback)](const Instance& inst) mutable -> std::optional<Result<void>> {
      std::array<std::shared_ptr<features::Feature>, n> found{
          inst.GetFeature(detail::FeatureParam<std::tuple_element_t<I, Params>>::Type::FeatureType())...};
      for (const auto& f : found) {
        if (!f) return std::nullopt;
      }
      Params args{std::dynamic_pointer_cast<typename detail::FeatureParam<std::tuple_element_t<I, Params>>::Type>(
          found[I])...};
      if (((std::get<I>(args) == nullptr) || ...)) FatalProgrammingError("Can't get all input parameters");
      if constexpr (std::is_void_v<typename Traits::Result>) {
        cb(std::get<I>(args)...);
        return Result<void>{};
      } else {
        return Result<void>(cb(std::get<I>(args)...));
      }
    };
  }(std::make_index_sequence<n>{});
  return RequireResolution(std::move(r));
}

}  // namespace zerran::core
