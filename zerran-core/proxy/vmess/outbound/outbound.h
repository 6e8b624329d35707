#pragma once
// The VMess client: for each link it picks one of the configured servers, dials it through the
// outbound handler, sends the request header (with the first payload when it comes quickly) and
// relays both directions through the body codecs until they end or the connection idles out. An
// inbound that asked for the connection gets the codecs' two ends and relays them itself.
#include <chrono>
#include <memory>

#include "zerran-core/common/protocol/headers.h"
#include "zerran-core/common/protocol/server_spec.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/proxy/proxy.h"
#include "zerran-core/proxy/vmess/outbound/request_header.h"
#include "zerran-core/transport/internet/dialer.h"

namespace zerran::core::proxy::vmess::outbound {
class Config;
}

namespace zerran::proxy::vmess::outbound {

class Handler final : public proxy::Outbound, public std::enable_shared_from_this<Handler> {
 public:
  inline static constexpr int kDialAttempts = 5;
  // The wait after the n-th failed dial (from 0) is n times this.
  inline static constexpr auto kDialDelayStep = std::chrono::milliseconds(200);
  // How long the header waits for the first payload to go out with it.
  inline static constexpr auto kFirstPayloadWait = std::chrono::milliseconds(100);

  // Every endpoint of the configuration becomes a server, in order; "failed to parse server spec"
  // when one does not convert. The policy manager may come later (SetPolicyManager).
  static Result<std::shared_ptr<Handler>> Create(const core::proxy::vmess::outbound::Config& config,
                                                 std::shared_ptr<features::policy::Manager> policy_manager,
                                                 Switches switches = ProcessSwitches());

  void SetPolicyManager(std::shared_ptr<features::policy::Manager> policy_manager) {
    policy_manager_ = std::move(policy_manager);
  }

  boost::asio::awaitable<Result<void>> Process(common::Context ctx, transport::Link link,
                                               std::shared_ptr<transport::internet::Dialer> dialer) override;
  bool MayGiveConnectionBack() const override { return true; }

  // Adds the server a switch-account command names (`server` is the one in use, whose host
  // stands in when the command names none), valid for the command's minutes.
  void HandleSwitchAccount(const common::protocol::CommandSwitchAccount& command,
                           const common::net::Destination& server);

  const std::shared_ptr<common::protocol::ServerList>& Servers() const { return server_list_; }

 private:
  struct Dialed {
    std::shared_ptr<common::protocol::ServerSpec> server;
    transport::internet::ConnectionPtr conn;
  };
  boost::asio::awaitable<Result<Dialed>> DialWithRetry(const common::Context& ctx,
                                                       transport::internet::Dialer& dialer);

  std::shared_ptr<common::protocol::ServerList> server_list_ = std::make_shared<common::protocol::ServerList>();
  std::shared_ptr<common::protocol::RoundRobinServerPicker> server_picker_ =
      std::make_shared<common::protocol::RoundRobinServerPicker>(server_list_);
  std::shared_ptr<features::policy::Manager> policy_manager_;
  Switches switches_;
};

// A handler whose policy manager is the context's engine's.
Result<std::shared_ptr<Handler>> New(const common::Context& ctx, const core::proxy::vmess::outbound::Config& config);

}  // namespace zerran::proxy::vmess::outbound
