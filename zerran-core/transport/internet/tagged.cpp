/*
 * Carries a dial through another outbound chosen by tag. A shared slot travels in the context,
 * InstallDispatcherTaggedDialer fills it, and DialTaggedOutbound calls what it finds there, which
 * ends in DialThroughDispatcher wrapping the dispatched link as a connection. The slot has to be
 * in the context before the install, or the install does nothing.
 */
#include "zerran-core/transport/internet/tagged.h"

#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/session/context.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/transport/internet/errors.h"
#include "zerran-core/transport/internet/link_connection.h"

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;

const common::ContextKey<TaggedDialerSlot> kTaggedDialerKey{"tagged dialer"};

}  // namespace

void TaggedDialerSlot::Install(TaggedDialer dialer) {
  std::lock_guard lock(mu_);
  dialer_ = std::move(dialer);
}

// Returns a copy so the lock is released before the dial starts; a mutex must not be held across a
// co_await, which may resume on another thread.
TaggedDialer TaggedDialerSlot::Get() const {
  std::lock_guard lock(mu_);
  return dialer_;
}

// The context holds the slot rather than the dialer, so a context made before Install still finds
// the dialer afterwards.
common::Context ContextWithTaggedDialerSlot(const common::Context& ctx, std::shared_ptr<TaggedDialerSlot> slot) {
  return ctx.With(kTaggedDialerKey, std::move(slot));
}

asio::awaitable<Result<ConnectionPtr>> DialTaggedOutbound(common::Context ctx, common::net::Destination dest,
                                                          std::string tag) {
  // This local copy must live until the co_await below ends: a lambda coroutine reads its captures
  // from the function object, not from its own frame. It stays empty both without a slot and
  // before the install, giving one error for the two cases.
  TaggedDialer dialer;
  if (auto* slot = ctx.Get(kTaggedDialerKey)) dialer = slot->Get();
  if (!dialer) co_return unexpected(NewError("tagged dial not enabled"));
  co_return co_await dialer(std::move(ctx), std::move(dest), std::move(tag));
}

void InstallDispatcherTaggedDialer(const common::Context& ctx, std::shared_ptr<features::routing::Dispatcher> dispatcher) {
  auto* slot = ctx.Get(kTaggedDialerKey);
  if (slot == nullptr) return;
  slot->Install([weak = std::weak_ptr(dispatcher)](common::Context ctx, common::net::Destination dest,
                                                   std::string tag) -> asio::awaitable<Result<ConnectionPtr>> {
    // The strong reference moves into the dial's coroutine, keeping the dispatcher alive until
    // Dispatch has finished. Once the dispatcher is gone, later dials fail with an error instead
    // of reaching a dead object.
    auto dispatcher = weak.lock();
    if (!dispatcher) co_return unexpected(NewError("Required Feature dispatcher not resolved"));
    co_return co_await DialThroughDispatcher(std::move(dispatcher), std::move(ctx), std::move(dest), std::move(tag));
  });
}

asio::awaitable<Result<ConnectionPtr>> DialThroughDispatcher(common::Context ctx, common::net::Destination dest,
                                                             std::string tag) {
  // Looks the dispatcher up through the context's engine on each call, without using the slot.
  core::Instance* instance = core::FromContext(ctx);
  if (instance == nullptr) co_return unexpected(NewError("Instance context variable is not in context, dial denied. "));
  auto dispatcher = instance->GetFeature<features::routing::Dispatcher>();
  if (!dispatcher) {
    co_return unexpected(NewError("Required Feature dispatcher not resolved")
                             .Base(NewError("the engine has no dispatcher")));
  }
  co_return co_await DialThroughDispatcher(std::move(dispatcher), std::move(ctx), std::move(dest), std::move(tag));
}

asio::awaitable<Result<ConnectionPtr>> DialThroughDispatcher(std::shared_ptr<features::routing::Dispatcher> dispatcher,
                                                             common::Context ctx, common::net::Destination dest,
                                                             std::string tag) {
  // A new Content is built, so one already held by the caller's context is not altered.
  auto content = std::make_shared<common::session::Content>();
  content->skip_dns_resolve = true;
  ctx = common::session::ContextWithContent(ctx, std::move(content));
  ctx = common::session::SetForcedOutboundTagToContext(ctx, std::move(tag));
  // Copied first because `dest` is moved into Dispatch, and the link wrapper needs the network
  // afterwards.
  const auto network = dest.network;
  auto link = co_await dispatcher->Dispatch(std::move(ctx), std::move(dest));
  if (!link) co_return unexpected(std::move(link.error()));
  auto executor = co_await asio::this_coro::executor;
  co_return NewLinkConnection(std::move(*link), network, executor);
}

}  // namespace zerran::transport::internet
