#pragma once
// The control API's outbound handler: every link routed to its tag becomes one connection of the
// in-engine gRPC server. The destination of the routed connection does not matter.
#include <memory>
#include <shared_mutex>
#include <string>

#include "zerran-core/app/commander/listener.h"
#include "zerran-core/features/outbound/outbound.h"

namespace zerran::app::commander {

class OutboundHandler final : public features::outbound::Handler {
 public:
  OutboundHandler(std::string tag, std::shared_ptr<Listener> listener)
      : tag_(std::move(tag)), listener_(std::move(listener)) {}

  Result<void> Start() override;
  // Marks the handler closed and closes the listener; later links are interrupted at once.
  Result<void> Close() override;
  std::string Tag() const override { return tag_; }
  // Hands the link to the listener as one end of a socket pair and carries bytes until the link
  // or the gRPC connection ends.
  boost::asio::awaitable<void> Dispatch(common::Context ctx, transport::Link link) override;

 private:
  std::string tag_;
  std::shared_ptr<Listener> listener_;
  std::shared_mutex mu_;
  bool closed_ = false;
};

}  // namespace zerran::app::commander
