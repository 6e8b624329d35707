/*
 * Offers a gRPC call that restarts the engine's logger. Registering the configuration type at
 * program start lets the service be built from a configuration; the factory takes the engine from
 * the context and gives it to the service. Each call then finds the log feature in that engine,
 * closes it and starts it again.
 */
#include "zerran-core/app/log/command/command.h"

#include <grpcpp/server_builder.h>

#include "zerran-core/app/log/command/config.grpc.pb.h"
#include "zerran-core/app/log/log.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/core/instance.h"

namespace zerran::app::log::command {
namespace {

namespace pb = core::app::log::command;
inline constexpr common::errors::Origin NewError{"app/log/command"};

// The order matters: Start returns at once while the logger is active, so without the Close before
// it nothing would be reopened. A failed Close ends the restart.
Result<void> RestartLogger(core::Instance& instance) {
  auto logger = instance.GetFeature<log::Instance>();
  if (!logger) return unexpected(NewError("unable to get logger instance"));
  if (auto r = logger->Close(); !r) return unexpected(NewError("failed to close logger").Base(std::move(r.error())));
  if (auto r = logger->Start(); !r) return unexpected(NewError("failed to start logger").Base(std::move(r.error())));
  return {};
}

class LoggerServer final : public commander::Service, public pb::LoggerService::Service {
 public:
  explicit LoggerServer(core::Instance& instance) : instance_(instance) {}

  void Register(grpc::ServerBuilder& builder) override { builder.RegisterService(this); }

  grpc::Status RestartLogger(grpc::ServerContext*, const pb::RestartLoggerRequest*,
                             pb::RestartLoggerResponse*) override {
    // The namespace is needed because inside this class the plain name means the method, which
    // hides the free function.
    if (auto r = command::RestartLogger(instance_); !r) return {grpc::StatusCode::UNKNOWN, r.error().Text()};
    return grpc::Status::OK;
  }

 private:
  // The engine owns the control API that owns this service, so it outlives every call.
  core::Instance& instance_;
};

// Only the initialiser's side effect counts: it ties pb::Config to the factory before main runs.
const bool registered = common::RegisterConfig<pb::Config>(&NewLoggerService);

}  // namespace

Result<std::shared_ptr<commander::Service>> NewLoggerService(const common::Context& ctx, const pb::Config&) {
  return std::make_shared<LoggerServer>(core::MustFromContext(ctx));
}

}  // namespace zerran::app::log::command
