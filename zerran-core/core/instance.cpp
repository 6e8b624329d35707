/*
 * Builds an engine from its configuration and runs its life cycle. New prepares the context that
 * created objects receive, then Init creates the configured features, fills in missing defaults
 * and adds the inbound and outbound handlers. Features may ask for others that do not exist yet;
 * such requests wait in a list that AddFeature tries again after each addition made before the
 * start. Start and Close share a lock and walk the features in the order they were added, and
 * Close also ends the sessions left in the engine's gate.
 */
#include "zerran-core/core/instance.h"

#include <cstdio>
#include <cstdlib>

#include "zerran-core/common/log/log.h"
#include "zerran-core/common/runtime/io_pool.h"
#include "zerran-core/common/task/gate.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/version.h"
#include "zerran-core/features/dns/localdns/client.h"
#include "zerran-core/features/inbound/inbound.h"
#include "zerran-core/features/outbound/outbound.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/features/routing/router.h"
#include "zerran-core/features/stats/stats.h"
#include "zerran-core/transport/global.h"
#include "zerran-core/transport/internet/tagged.h"

namespace zerran::core {
namespace {

inline constexpr zerran::common::errors::Origin NewError{""};
// Long enough for connections to end once cancelled; a dial in progress may take longer and is
// then left to its own time-out.
constexpr std::chrono::seconds kCloseWait{5};

const zerran::common::ContextKey<Instance> kInstanceKey{"zerran.instance"};

// Instantiates a TypedMessage's record and creates its object.
Result<zerran::common::ObjectPtr> CreateFromTyped(Instance* instance, const zerran::common::serial::TypedMessage& typed) {
  auto record = zerran::common::serial::GetInstance(typed);
  if (!record) return unexpected(std::move(record.error()));
  return CreateObject(instance, **record);
}

}  // namespace

// Writes straight to stderr and aborts, so no destructors run and the caller gets no error to
// handle.
void FatalProgrammingError(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

Instance::~Instance() = default;

// For callers that cannot work without an engine: a missing one ends the process, whereas
// FromContext returns null.
Instance& MustFromContext(const zerran::common::Context& ctx) {
  Instance* inst = ctx.Get(kInstanceKey);
  if (inst == nullptr) FatalProgrammingError("V is not in context.");
  return *inst;
}

Instance* FromContext(const zerran::common::Context& ctx) { return ctx.Get(kInstanceKey); }

// The stored pointer has no owner behind it and does not keep the instance alive, so the context
// must not be used to reach the instance after it is destroyed. A context that already carries
// this instance is returned unchanged instead of gaining a second entry.
zerran::common::Context WithInstance(const zerran::common::Context& ctx, Instance& instance) {
  if (ctx.Get(kInstanceKey) == &instance) return ctx;
  // The context must not own the instance that owns the context.
  return ctx.With(kInstanceKey, std::shared_ptr<Instance>(std::shared_ptr<Instance>(), &instance));
}

// A null instance is allowed; the object is then created with an empty context, and
// MustFromContext on that context would abort.
Result<zerran::common::ObjectPtr> CreateObject(Instance* instance, const google::protobuf::Message& config) {
  zerran::common::Context ctx;
  if (instance != nullptr) ctx = WithInstance(instance->Context(), *instance);
  return zerran::common::CreateObject(ctx, config);
}

void PrintDeprecatedFeatureWarning(std::string_view feature) {
  NewError("You are using a deprecated feature: ", feature,
           ". Please update your config file with latest configuration format, or update your client software.")
      .AtWarning()
      .WriteToLog();
}

Result<std::shared_ptr<Instance>> Instance::New(const Config& config) {
  std::shared_ptr<Instance> inst(new Instance());
  inst->gate_ = zerran::common::task::Gate::New();
  // The gate and the dialer slot go into the context before Init, because Init already creates
  // objects that may look for them.
  inst->ctx_ = zerran::common::task::ContextWithGate(WithInstance(zerran::common::Context(), *inst), inst->gate_);
  inst->ctx_ = ::zerran::transport::internet::ContextWithTaggedDialerSlot(
      inst->ctx_, std::make_shared<::zerran::transport::internet::TaggedDialerSlot>());
  // On failure the half-built instance is released here and the caller gets only the error.
  if (auto r = inst->Init(config); !r) return unexpected(std::move(r.error()));
  return inst;
}

Result<void> Instance::Init(const Config& config) {
  if (config.has_transport()) {
    PrintDeprecatedFeatureWarning("global transport settings");
    // Done before the first object is created, so that the settings are in ctx_ by then.
    ctx_ = ::zerran::transport::ContextWithGlobalTransportSettings(ctx_, config.transport());
  }

  for (const auto& app : config.app()) {
    auto obj = CreateFromTyped(this, app);
    if (!obj) return unexpected(std::move(obj.error()));
    // An object that is not a feature is created but not registered, and nothing here holds on to
    // it.
    if (auto feature = std::dynamic_pointer_cast<features::Feature>(*obj)) {
      if (auto r = AddFeature(std::move(feature)); !r) return r;
    }
  }

  // The features every engine has, when the configuration did not supply them.
  struct Essential {
    std::type_index key;
    std::shared_ptr<features::Feature> (*make)();
  };
  // Pairs each key with a function rather than an object, so that a default is built only when it
  // is needed.
  const Essential essentials[] = {
      {features::dns::Client::FeatureType(), [] -> std::shared_ptr<features::Feature> {
         return std::make_shared<features::dns::localdns::Client>();
       }},
      {features::policy::Manager::FeatureType(), [] -> std::shared_ptr<features::Feature> {
         return std::make_shared<features::policy::DefaultManager>();
       }},
      {features::routing::Router::FeatureType(), [] -> std::shared_ptr<features::Feature> {
         return std::make_shared<features::routing::DefaultRouter>();
       }},
      {features::stats::Manager::FeatureType(), [] -> std::shared_ptr<features::Feature> {
         return std::make_shared<features::stats::NoopManager>();
       }},
  };
  for (const auto& e : essentials) {
    // A configured feature of the same type takes precedence over the default.
    if (GetFeature(e.key) != nullptr) continue;
    if (auto r = AddFeature(e.make()); !r) return r;
  }

  // Only a request for something neither configured nor among the defaults can still be waiting.
  // Inbound and outbound managers have no default, so a feature requiring one fails here if the
  // configuration lacks it.
  if (feature_resolutions_) return unexpected(NewError("not all dependency are resolved."));

  // Handlers come last, since adding one needs its manager to be registered already.
  for (const auto& in : config.inbound()) {
    if (auto r = AddInboundHandler(in); !r) return r;
  }
  for (const auto& out : config.outbound()) {
    if (auto r = AddOutboundHandler(out); !r) return r;
  }
  return {};
}

Result<void> Instance::AddFeature(std::shared_ptr<features::Feature> feature) {
  features_.push_back(feature);

  if (running_) {
    // On a running engine a feature that fails to start is only logged: it stays in the list and
    // the caller still sees success.
    if (auto r = feature->Start(); !r) NewError("failed to start feature").Base(std::move(r.error())).WriteToLog();
    return {};
  }

  if (!feature_resolutions_) return {};
  std::vector<Resolution> pending;
  auto waiting = std::move(*feature_resolutions_);
  // Moving from an optional leaves it engaged, so it is emptied explicitly; elsewhere an engaged
  // list means that requests are waiting.
  feature_resolutions_.reset();
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    // There are three outcomes: no value means a needed feature is still missing, a value without
    // error means the request is done, and an error stops the loop. With A, B and C waiting and
    // only B satisfied, A and C remain in that order.
    auto outcome = waiting[i].attempt(*this);
    if (!outcome) {
      pending.push_back(std::move(waiting[i]));
      continue;
    }
    // The failed request itself is dropped: if B of A, B and C fails while A is still unmet, A and
    // C are kept.
    if (!*outcome) {
      // Keep the requests not yet tried, so that the instance stays consistent.
      for (std::size_t j = i + 1; j < waiting.size(); ++j) pending.push_back(std::move(waiting[j]));
      if (!pending.empty()) feature_resolutions_ = std::move(pending);
      return unexpected(std::move(outcome->error()));
    }
  }
  if (!pending.empty()) feature_resolutions_ = std::move(pending);
  return {};
}

// The key must equal what the feature's Type() reports. If two features report the same type, the
// one added first is found.
std::shared_ptr<features::Feature> Instance::GetFeature(std::type_index key) const {
  for (const auto& f : features_) {
    if (f->Type() == key) return f;
  }
  return nullptr;
}

Result<void> Instance::RequireResolution(Resolution r) {
  // When everything needed is already there the request is settled at once, and its own error goes
  // back to the caller; otherwise it is queued and success is returned.
  if (auto outcome = r.attempt(*this)) return std::move(*outcome);
  if (!feature_resolutions_) feature_resolutions_.emplace();
  feature_resolutions_->push_back(std::move(r));
  return {};
}

Result<void> Instance::AddInboundHandler(const InboundHandlerConfig& config) {
  auto manager = GetFeature<features::inbound::Manager>();
  auto obj = CreateObject(this, config);
  if (!obj) return unexpected(std::move(obj.error()));
  // The configuration may name any registered type, so the cast checks that the created object
  // really is a handler.
  auto handler = std::dynamic_pointer_cast<features::inbound::Handler>(*obj);
  if (!handler) return unexpected(NewError("not an InboundHandler"));
  if (!manager) return unexpected(NewError("no inbound handler manager"));
  return manager->AddHandler(ctx_, std::move(handler));
}

// Follows the same steps as AddInboundHandler; an error in creating the object is reported before
// a missing manager.
Result<void> Instance::AddOutboundHandler(const OutboundHandlerConfig& config) {
  auto manager = GetFeature<features::outbound::Manager>();
  auto obj = CreateObject(this, config);
  if (!obj) return unexpected(std::move(obj.error()));
  auto handler = std::dynamic_pointer_cast<features::outbound::Handler>(*obj);
  if (!handler) return unexpected(NewError("not an OutboundHandler"));
  if (!manager) return unexpected(NewError("no outbound handler manager"));
  return manager->AddHandler(ctx_, std::move(handler));
}

Result<void> Instance::Start() {
  std::lock_guard lock(access_);
  running_ = true;
  for (const auto& f : features_) {
    // The first failure ends the start, leaving the features before it started and those after it
    // untouched.
    if (auto r = f->Start(); !r) return r;
  }
  NewError("Zerran ", Version(), " started").AtWarning().WriteToLog();
  return {};
}

Result<void> Instance::Close() {
  // Held through the wait below as well, so a concurrent Start or Close blocks until this one has
  // finished.
  std::lock_guard lock(access_);
  running_ = false;
  std::string texts;
  bool failed = false;
  for (const auto& f : features_) {
    // A failure does not stop the loop: each feature gets its Close, and the error texts are
    // joined into one.
    if (auto r = f->Close(); !r) {
      failed = true;
      texts += r.error().Text();
    }
  }
  // What the features' own closing left running (connections, dispatches, relays) is cancelled
  // and awaited, so that a closed engine leaves nothing behind. A pool thread cannot wait for
  // sessions that may need it; a dial in progress ends within its own time-out.
  gate_->Close();
  // On a pool thread the wait is skipped entirely and Close returns while cancelled sessions may
  // still be ending. Elsewhere it takes up to 5 seconds, and running out of time is logged without
  // making Close fail.
  if (!zerran::common::runtime::OnPoolThread() && !gate_->Wait(kCloseWait)) {
    // The count is read after the wait gave up, so it can be lower than it was at that moment.
    NewError(gate_->Running(), " sessions still running after the engine closed").AtWarning().WriteToLog();
  }
  if (failed) return unexpected(NewError("failed to close all features").Base(Error({}, std::move(texts))));
  return {};
}

}  // namespace zerran::core
