#pragma once
// The VMess server: finds the user of each accepted connection from its request header, sends the
// request to the header's destination through the dispatcher and relays both directions through
// the body codecs under that user's level policy. A request that does not check out is drained
// before the connection is dropped, so a prober cannot tell where its bytes went wrong.
#include <chrono>
#include <memory>
#include <vector>

#include "zerran-core/common/protocol/user.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/proxy/proxy.h"
#include "zerran-core/proxy/vmess/encoding/user_validator.h"

namespace zerran::core::proxy::vmess::inbound {
class Config;
}

namespace zerran::proxy::vmess::inbound {

class Handler final : public proxy::Inbound {
 public:
  // How long the response header waits for the first response payload to go out with it.
  inline static constexpr auto kFirstPayloadWait = std::chrono::milliseconds(100);

  // Every configured user is added; "failed to add user" with the cause when one has no usable
  // VMess account.
  static Result<std::shared_ptr<Handler>> Create(const core::proxy::vmess::inbound::Config& config,
                                                 std::shared_ptr<features::policy::Manager> policy_manager,
                                                 std::shared_ptr<encoding::UserValidator> validator =
                                                     std::make_shared<encoding::UserValidator>());

  void SetPolicyManager(std::shared_ptr<features::policy::Manager> policy_manager) {
    policy_manager_ = std::move(policy_manager);
  }

  // TCP and UNIX.
  std::vector<common::net::Network> Network() const override;

  // Serves one connection; the caller closes it afterwards.
  boost::asio::awaitable<Result<void>> Process(common::Context ctx, common::net::Network network,
                                               transport::internet::ConnectionPtr conn,
                                               std::shared_ptr<features::routing::Dispatcher> dispatcher) override;

 private:
  features::policy::Session Policy(std::uint32_t level) const;

  std::shared_ptr<encoding::UserValidator> validator_;
  std::shared_ptr<features::policy::Manager> policy_manager_;
};

// A handler whose policy manager is the context's engine's.
Result<std::shared_ptr<Handler>> New(const common::Context& ctx, const core::proxy::vmess::inbound::Config& config);

}  // namespace zerran::proxy::vmess::inbound
