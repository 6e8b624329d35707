#pragma once
// An outbound handler: one outbound protocol with the stream settings it dials with and the
// sender settings (source address, chaining through another outbound). It is also the dialer the
// protocol is given, so every outbound connection leaves through Dial.
#include <memory>
#include <optional>
#include <string>

#include "zerran-core/features/outbound/outbound.h"
#include "zerran-core/transport/internet/dialer.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::core {
class OutboundHandlerConfig;
}
namespace zerran::features::stats {
class Counter;
}
namespace zerran::proxy {
class Outbound;
}
namespace zerran::common::mux {
class ClientManager;
}

namespace zerran::app::proxyman::outbound {

class Handler final : public features::outbound::Handler,
                      public transport::internet::Dialer,
                      public std::enable_shared_from_this<Handler> {
 public:
  // Failures: "settings is not SenderConfig", "failed to parse stream settings", "not an outbound
  // handler", "invalid mux concurrency: <n>", and the protocol's own.
  static Result<std::shared_ptr<Handler>> New(const common::Context& ctx, const core::OutboundHandlerConfig& config);

  std::string Tag() const override { return tag_; }
  Result<void> Start() override { return {}; }
  // Ends the multiplexed connections, if any.
  Result<void> Close() override;
  boost::asio::awaitable<void> Dispatch(common::Context ctx, transport::Link link) override;
  bool MayGiveConnectionBack() const override;

  boost::asio::awaitable<Result<transport::internet::ConnectionPtr>> Dial(common::Context ctx,
                                                                         common::net::Destination dest) override;
  std::optional<common::net::Address> Address() const override { return via_; }

  std::shared_ptr<proxy::Outbound> GetOutbound() const { return proxy_; }

 private:
  // Dials through the outbound tagged `target` by running its Dispatch over a pair of pipes.
  boost::asio::awaitable<Result<transport::internet::ConnectionPtr>> DialChained(
      common::Context ctx, common::net::Destination dest, std::shared_ptr<features::outbound::Handler> target);
  transport::internet::ConnectionPtr Counted(transport::internet::ConnectionPtr conn) const;

  std::string tag_;
  std::optional<common::net::Address> via_;
  std::string proxy_tag_;  // chaining target, empty for none
  bool transport_layer_proxy_ = false;
  transport::internet::MemoryStreamConfigPtr stream_settings_;
  std::shared_ptr<proxy::Outbound> proxy_;
  // Weak: the manager holds its handlers.
  std::weak_ptr<features::outbound::Manager> outbound_manager_;
  std::shared_ptr<features::stats::Counter> uplink_counter_;
  std::shared_ptr<features::stats::Counter> downlink_counter_;
  // Present when the sender settings carry multiplexing settings, enabled or not.
  std::shared_ptr<common::mux::ClientManager> mux_;
  // Sessions one multiplexed connection carries over its life, so its session IDs never wrap.
  static constexpr std::uint32_t kMuxMaxConnection = 128;
};

}  // namespace zerran::app::proxyman::outbound
