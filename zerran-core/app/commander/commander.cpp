/*
 * Runs a gRPC server that has no port of its own and is fed by links routed to a tag. NewCommander
 * creates the configured services and asks for the outbound manager, which must have arrived
 * before Start. Start builds the server and puts an OutboundHandler under the tag; each link it
 * accepts becomes a descriptor in the shared Listener, and the thread running Serve passes that on
 * to the server.
 */
#include "zerran-core/app/commander/commander.h"

#include <chrono>

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_posix.h>

#include "zerran-core/app/commander/config.pb.h"
#include "zerran-core/app/commander/errors.h"
#include "zerran-core/app/commander/listener.h"
#include "zerran-core/app/commander/outbound.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/core/instance.h"

namespace zerran::app::commander {
namespace {

const bool registered = common::RegisterConfig<core::app::commander::Config>(
    [](const common::Context& ctx, const core::app::commander::Config& c) { return Commander::NewCommander(ctx, c); });

// Hands queued connections to the server until the listener closes.
void Serve(grpc::Server* server, std::shared_ptr<Listener> listener) {
  for (;;) {
    auto conn = listener->Accept();
    if (!conn) {
      // The text must match what Listener::Accept returns after Close, which is the normal end and
      // is not logged.
      if (conn.error().Message() != "listen closed") {
        NewError("failed to start grpc server").Base(std::move(conn.error())).AtError().WriteToLog();
      }
      return;
    }
    // Release gives up ownership; without it conn would close the descriptor at the end of this
    // pass.
    grpc::AddInsecureChannelFromFd(server, conn->Release());
  }
}

}  // namespace

Result<std::shared_ptr<Commander>> Commander::NewCommander(const common::Context& ctx,
                                                          const core::app::commander::Config& config) {
  std::shared_ptr<Commander> c(new Commander());
  c->tag_ = config.tag();
  c->ctx_ = ctx;
  auto& instance = core::MustFromContext(ctx);
  // The weak pointer keeps the callback from extending the commander's life; mu_ is taken because
  // Start reads ohm_ under it.
  auto r = instance.RequireFeatures([weak = std::weak_ptr<Commander>(c)](std::shared_ptr<features::outbound::Manager> om) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mu_);
      self->ohm_ = std::move(om);
    }
  });
  if (!r) return unexpected(std::move(r.error()));
  for (const auto& typed : config.service()) {
    auto record = common::serial::GetInstance(typed);
    if (!record) return unexpected(std::move(record.error()));
    auto obj = core::CreateObject(&instance, **record);
    if (!obj) return unexpected(std::move(obj.error()));
    auto service = std::dynamic_pointer_cast<Service>(*obj);
    if (!service) return unexpected(NewError("not a Service."));
    c->services_.push_back(std::move(service));
  }
  return c;
}

Commander::~Commander() {
  std::lock_guard lock(mu_);
  StopLocked();
}

Result<void> Commander::Start() {
  std::shared_ptr<features::outbound::Manager> om;
  std::shared_ptr<OutboundHandler> handler;
  {
    std::lock_guard lock(mu_);
    if (!ohm_) return unexpected(NewError("no outbound manager to install the control API under tag ", tag_));
    // A repeated Start replaces the running server. Assigning to serving_ while its old thread is
    // still joinable would terminate the process.
    StopLocked();
    grpc::ServerBuilder builder;
    for (const auto& s : services_) s->Register(builder);
    // No listening port: every connection arrives through the outbound handler.
    server_ = builder.BuildAndStart();
    if (!server_) return unexpected(NewError("failed to start grpc server").AtError());
    listener_ = std::make_shared<Listener>();
    handler_ = std::make_shared<OutboundHandler>(tag_, listener_);
    serving_ = std::thread(Serve, server_.get(), listener_);
    om = ohm_;
    handler = handler_;
  }
  // From here on the local copies are used, without mu_. Whatever holds the tag is removed first,
  // and a failure to remove it is only logged.
  if (auto r = om->RemoveHandler(ctx_, tag_); !r) {
    NewError("failed to remove existing handler").Base(std::move(r.error())).WriteToLog();
  }
  if (auto r = handler->Start(); !r) return r;
  return om->AddHandler(ctx_, handler);
}

// Needs mu_ held. Closing the handler first makes Accept fail, without which the join could wait
// forever. Serve uses the raw server pointer, so its thread must be joined before server_ is
// reset.
void Commander::StopLocked() {
  if (handler_) (void)handler_->Close();  // also closes the listener, which ends the serving thread
  if (serving_.joinable()) serving_.join();
  if (server_) {
    // A deadline of now cancels calls still running instead of letting them finish.
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
  }
  server_.reset();
  listener_.reset();
  handler_.reset();
}

Result<void> Commander::Close() {
  std::lock_guard lock(mu_);
  StopLocked();
  return {};
}

}  // namespace zerran::app::commander
