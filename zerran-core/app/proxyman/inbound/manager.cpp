/*
 * Creates inbound handlers from their configs and manages them as a group. NewHandler unpacks the
 * stored receiver and proxy settings and picks the always-on or the dynamic handler by allocation
 * strategy. Manager keeps tagged handlers by tag and the others in a list, and starts, closes and
 * searches both. access_ guards these containers and running_, which decides whether AddHandler
 * starts a new handler itself.
 */
#include "zerran-core/app/proxyman/inbound/manager.h"

#include <algorithm>
#include <mutex>

#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/app/proxyman/inbound/always.h"
#include "zerran-core/app/proxyman/inbound/dynamic.h"
#include "zerran-core/app/proxyman/inbound/errors.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"

namespace zerran::app::proxyman::inbound {
namespace {

namespace pb = core::app::proxyman;

Result<std::shared_ptr<features::inbound::Handler>> NewHandler(const common::Context& ctx,
                                                              const core::InboundHandlerConfig& config) {
  auto receiver_record = common::serial::GetInstance(config.receiver_settings());
  if (!receiver_record) return unexpected(std::move(receiver_record.error()));
  // Points into receiver_record, so it is valid only while that record lives; a handler that needs
  // the settings later has to copy them.
  auto* receiver = dynamic_cast<const pb::ReceiverConfig*>(receiver_record->get());
  if (receiver == nullptr) return unexpected(NewError("not a ReceiverConfig").AtError());
  auto proxy_record = common::serial::GetInstance(config.proxy_settings());
  if (!proxy_record) return unexpected(std::move(proxy_record.error()));

  // The socket mark goes into a context made for this handler, so the caller's context stays as it
  // was.
  auto handler_ctx = ctx;
  if (receiver->stream_settings().has_socket_settings()) {
    auto sockopt = std::make_shared<common::session::Sockopt>();
    sockopt->mark = receiver->stream_settings().socket_settings().mark();
    handler_ctx = common::session::ContextWithSockopt(handler_ctx, sockopt);
  }
  // Reading through an unset strategy is fine in protobuf, which returns a default instance. The
  // check below still tests presence, so a receiver without a strategy gets the always-on handler.
  const auto type = receiver->allocation_strategy().type();
  if (!receiver->has_allocation_strategy() || type == pb::AllocationStrategy::Always) {
    auto h = AlwaysOnInboundHandler::New(handler_ctx, config.tag(), *receiver, **proxy_record);
    if (!h) return unexpected(std::move(h.error()));
    return std::shared_ptr<features::inbound::Handler>(std::move(*h));
  }
  if (type == pb::AllocationStrategy::Random) {
    auto h = DynamicInboundHandler::New(handler_ctx, config.tag(), *receiver, **proxy_record);
    if (!h) return unexpected(std::move(h.error()));
    return std::shared_ptr<features::inbound::Handler>(std::move(*h));
  }
  // Reached for a strategy that is neither Always nor Random; the error names it.
  return unexpected(NewError("unknown allocation strategy: ", pb::AllocationStrategy::Type_Name(type)).AtError());
}

// The inbound config only selects the type to build; its contents are not read, and handlers
// arrive later through AddHandler.
const bool registered_manager = common::RegisterConfig<pb::InboundConfig>(
    [](const common::Context&, const pb::InboundConfig&) -> Result<std::shared_ptr<Manager>> {
      return std::make_shared<Manager>();
    });
const bool registered_handler = common::RegisterConfig<core::InboundHandlerConfig>(&NewHandler);

}  // namespace

Result<void> Manager::Start() {
  // Held exclusively for the whole start, so a concurrent AddHandler comes either before it, and
  // its handler is started here, or after it, and sees running_ set. No handler is missed or
  // started twice.
  std::unique_lock lock(access_);
  running_ = true;
  for (auto& [tag, h] : tagged_handlers_) {
    // The first failure ends the start, with running_ still true and the handlers started so far
    // left running until Close.
    if (auto r = h->Start(); !r) return r;
  }
  for (auto& h : untagged_handler_) {
    if (auto r = h->Start(); !r) return r;
  }
  return {};
}

Result<void> Manager::Close() {
  std::unique_lock lock(access_);
  running_ = false;
  std::vector<std::optional<Error>> errs;
  // Errors are collected rather than returned at once, so that each handler gets its Close call.
  auto close = [&](const std::shared_ptr<features::inbound::Handler>& h) {
    if (auto r = h->Close(); !r) errs.emplace_back(std::move(r.error()));
  };
  for (auto& [tag, h] : tagged_handlers_) close(h);
  for (auto& h : untagged_handler_) close(h);
  if (auto err = common::errors::Combine(std::move(errs))) {
    return unexpected(NewError("failed to close all handlers").Base(std::move(*err)));
  }
  return {};
}

Result<std::shared_ptr<features::inbound::Handler>> Manager::GetHandler(const common::Context&, const std::string& tag) {
  std::shared_lock lock(access_);
  auto it = tagged_handlers_.find(tag);
  if (it == tagged_handlers_.end()) return unexpected(NewError("handler not found: ", tag));
  // The caller shares ownership, so the handler object outlives a later RemoveHandler, though it
  // is closed by then.
  return it->second;
}

// Asks the handlers without a tag as well, which GetHandler cannot find.
bool Manager::ListensOn(const common::net::Destination& dest) {
  std::shared_lock lock(access_);
  const auto reaches = [&](const auto& h) { return h->ListensOn(dest); };
  return std::ranges::any_of(untagged_handler_, reaches) ||
         std::ranges::any_of(tagged_handlers_, [&](const auto& entry) { return entry.second->ListensOn(dest); });
}

Result<void> Manager::AddHandler(const common::Context&, std::shared_ptr<features::inbound::Handler> handler) {
  std::unique_lock lock(access_);
  if (auto tag = handler->Tag(); !tag.empty()) {
    tagged_handlers_[tag] = handler;
  } else {
    untagged_handler_.push_back(handler);
  }
  // Before Start the handler is only stored, and Manager::Start will start it. Afterwards it
  // starts here; it is already stored, so it remains registered even if that fails, and Close will
  // reach it.
  if (running_) return handler->Start();
  return {};
}

Result<void> Manager::RemoveHandler(const common::Context& ctx, const std::string& tag) {
  // An empty tag would name no single handler, so it gives the same no_clue error as an unknown
  // one; untagged handlers cannot be removed this way.
  if (tag.empty()) return unexpected(common::errors::Sentinel(common::errors::Errc::no_clue));
  std::unique_lock lock(access_);
  auto it = tagged_handlers_.find(tag);
  if (it == tagged_handlers_.end()) return unexpected(common::errors::Sentinel(common::errors::Errc::no_clue));
  // A failed close is logged with the ids from the context and does not stop the removal, so the
  // tag becomes free and the call succeeds.
  if (auto r = it->second->Close(); !r) {
    NewError("failed to close handler ", tag).Base(std::move(r.error())).AtWarning().WriteToLog(
        common::session::ExportIDToError(ctx));
  }
  tagged_handlers_.erase(it);
  return {};
}

}  // namespace zerran::app::proxyman::inbound
