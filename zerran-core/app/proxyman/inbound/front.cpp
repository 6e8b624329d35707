/*
 * Puts a forwarding dispatcher between the workers and the engine, so that workers can be built
 * before the engine's dispatcher exists. NewDispatcherFront returns the front at once, and a
 * callback fills it in through Set when the feature is available.
 */
#include "zerran-core/app/proxyman/inbound/front.h"

#include <atomic>

#include "zerran-core/app/proxyman/inbound/errors.h"
#include "zerran-core/common/mux/destination.h"
#include "zerran-core/common/mux/server.h"
#include "zerran-core/core/instance.h"

namespace zerran::app::proxyman::inbound {
namespace {

class Front final : public features::PassiveFeature<features::routing::Dispatcher> {
 public:
  void Set(std::shared_ptr<features::routing::Dispatcher> d) { dispatcher_.store(std::move(d)); }

  boost::asio::awaitable<Result<transport::Link>> Dispatch(common::Context ctx, common::net::Destination dest) override {
    // The local copy keeps the dispatcher alive across the suspension points, even if Set replaces
    // it meanwhile. It is null until Set has run, and a request then gets an error.
    auto d = dispatcher_.load();
    if (!d) co_return unexpected(NewError("no dispatcher"));
    // A multiplexed connection is split here; each of its sessions is dispatched on its own.
    if (common::mux::IsMuxCoolDestination(dest)) co_return co_await common::mux::ServeMux(std::move(ctx), std::move(d));
    co_return co_await d->Dispatch(std::move(ctx), std::move(dest));
  }

 private:
  std::atomic<std::shared_ptr<features::routing::Dispatcher>> dispatcher_;
};

}  // namespace

Result<std::shared_ptr<features::routing::Dispatcher>> NewDispatcherFront(const common::Context& ctx) {
  auto front = std::make_shared<Front>();
  // Held weakly, so a pending callback does not keep alive a front whose handler was dropped.
  auto r = core::RequireFeatures(ctx, [weak = std::weak_ptr<Front>(front)](std::shared_ptr<features::routing::Dispatcher> d) {
    if (auto self = weak.lock()) self->Set(std::move(d));
  });
  if (!r) return unexpected(std::move(r.error()));
  return std::shared_ptr<features::routing::Dispatcher>(std::move(front));
}

}  // namespace zerran::app::proxyman::inbound
