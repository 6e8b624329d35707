/*
 * Routes log messages to an error log and an access log chosen by configuration. A table maps each
 * log type to a function that creates its handler, and other code can add or replace entries.
 * Instance::New registers the instance as a log handler and starts it; Start creates both
 * handlers, Handle forwards to them, and Close releases them so that a later Start makes new ones.
 * A shared mutex lets messages be handled in parallel but keeps them out while Start or Close
 * runs.
 */
#include "zerran-core/app/log/log.h"

#include <map>
#include <mutex>

#include "zerran-core/app/log/config.pb.h"
#include "zerran-core/common/log/logger.h"
#include "zerran-core/common/registry/registry.h"

namespace zerran::app::log {
namespace {

inline constexpr common::errors::Origin NewError{"app/log"};

using core::app::log::LogType;
using HandlerPtr = std::shared_ptr<common::log::Handler>;

// A static inside a function is built at its first use, so registrations made by other static
// initialisers find it ready. The entry for None succeeds with a null handler, which is why users
// of a handler test it first.
std::map<LogType, HandlerCreator>& Creators() {
  static std::map<LogType, HandlerCreator> creators = {
      {core::app::log::Console,
       [](LogType, const HandlerCreatorOptions&) -> Result<HandlerPtr> {
         return common::log::NewLogger(common::log::CreateStdoutLogWriter());
       }},
      {core::app::log::File,
       [](LogType, const HandlerCreatorOptions& o) -> Result<HandlerPtr> {
         auto creator = common::log::CreateFileLogWriter(o.path);
         if (!creator) return unexpected(std::move(creator.error()));
         return common::log::NewLogger(std::move(*creator));
       }},
      {core::app::log::None, [](LogType, const HandlerCreatorOptions&) -> Result<HandlerPtr> { return nullptr; }},
  };
  return creators;
}

std::mutex& CreatorsLock() {
  static std::mutex mu;
  return mu;
}

// The creator is copied under the lock and called after its release, so opening a file does not
// hold up registrations, and a creator may itself register another without deadlock.
Result<HandlerPtr> CreateHandler(LogType type, const HandlerCreatorOptions& options) {
  HandlerCreator creator;
  {
    std::lock_guard lock(CreatorsLock());
    auto it = Creators().find(type);
    if (it == Creators().end()) {
      return unexpected(NewError("unable to create log handler for ", core::app::log::LogType_Name(type)));
    }
    creator = it->second;
  }
  return creator(type, options);
}

// Accepts a null handler, and drops the handler even if closing it reports an error.
void CloseHandler(HandlerPtr& h) {
  if (h) (void)common::Close(*h);
  h.reset();
}

const bool registered = common::RegisterConfig<Config>([](const common::Context& ctx, const Config& config) {
  return Instance::New(ctx, config);
});

}  // namespace

// Replaces an existing creator of the same type. Handlers already made are unaffected; the change
// shows at the next start.
Result<void> RegisterHandlerCreator(LogType type, HandlerCreator creator) {
  if (!creator) return unexpected(NewError("nil HandlerCreator"));
  std::lock_guard lock(CreatorsLock());
  Creators()[type] = std::move(creator);
  return {};
}

// Keeps its own copy of the configuration, because Start reads it again at every restart.
Instance::Instance(const Config& config) : config_(std::make_unique<Config>(config)) {}

Instance::~Instance() = default;

Result<std::shared_ptr<Instance>> Instance::New(const common::Context&, const Config& config) {
  std::shared_ptr<Instance> inst(new Instance(config));
  // Messages that arrive between this registration and the start are dropped, as active_ is still
  // false.
  common::log::RegisterHandler(inst);
  if (auto r = inst->Start(); !r) return unexpected(std::move(r.error()));
  NewError("Logger started").AtDebug().WriteToLog();
  return inst;
}

Result<void> Instance::Start() {
  std::unique_lock lock(mu_);
  // Starting twice changes nothing; the handlers in use are kept.
  if (active_) return {};
  active_ = true;
  auto access = CreateHandler(config_->access_log_type(), {config_->access_log_path()});
  if (!access) return unexpected(NewError("failed to initialize access logger").Base(std::move(access.error())));
  access_logger_ = std::move(*access);
  auto error = CreateHandler(config_->error_log_type(), {config_->error_log_path()});
  if (!error) return unexpected(NewError("failed to initialize error logger").Base(std::move(error.error())));
  error_logger_ = std::move(*error);
  return {};
}

void Instance::Handle(std::shared_ptr<const common::log::Message> msg) {
  std::shared_lock lock(mu_);
  if (!active_) return;
  if (const auto* general = dynamic_cast<const common::log::GeneralMessage*>(msg.get())) {
    // Lower numbers are more severe: with a level of 2, severity 2 is written and 3 is dropped.
    if (error_logger_ && static_cast<int>(general->severity) <= config_->error_log_level()) {
      error_logger_->Handle(std::move(msg));
    }
  } else if (dynamic_cast<const common::log::AccessMessage*>(msg.get()) != nullptr) {
    if (access_logger_) access_logger_->Handle(std::move(msg));
  }
}

// From the configuration alone, as Handle filters: "none" keeps nothing of its kind.
common::log::Handler::Interest Instance::Wants() const {
  // This takes no lock, since config_ is not changed after construction, and the answer is the
  // same before Start and after Close.
  return {.most_detailed = config_->error_log_type() == core::app::log::None ? Interest::kNone : config_->error_log_level(),
          .access = config_->access_log_type() != core::app::log::None};
}

Result<void> Instance::Close() {
  // Logged before the lock is taken and while active_ still holds, so the message can reach the
  // error log. If it were delivered on this thread under the exclusive lock, Handle would wait for
  // the same mutex forever.
  NewError("Logger closing").AtDebug().WriteToLog();
  std::unique_lock lock(mu_);
  // Closing an inactive logger succeeds, so a repeated Close does no harm.
  if (!active_) return {};
  active_ = false;
  CloseHandler(access_logger_);
  CloseHandler(error_logger_);
  return {};
}

}  // namespace zerran::app::log
