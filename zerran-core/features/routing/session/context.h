#pragma once
// The routing context of a request, read from its session records.
#include <memory>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/session/session.h"
#include "zerran-core/features/routing/context.h"

namespace zerran::features::routing::session {

namespace cs = common::session;

class Context final : public routing::Context {
 public:
  Context(std::shared_ptr<const cs::Inbound> inbound, std::shared_ptr<const cs::Outbound> outbound,
          std::shared_ptr<const cs::Content> content)
      : inbound_(std::move(inbound)), outbound_(std::move(outbound)), content_(std::move(content)) {}

  const cs::Attributes* GetAttributes() const override;
  std::string_view GetInboundTag() const override;
  common::net::Network GetNetwork() const override;
  std::string_view GetProtocol() const override;
  bool GetSkipDNSResolve() const override;
  std::vector<common::net::IP> GetSourceIPs() const override;
  common::net::Port GetSourcePort() const override;
  std::string_view GetTargetDomain() const override;
  std::vector<common::net::IP> GetTargetIPs() const override;
  common::net::Port GetTargetPort() const override;
  std::string_view GetUser() const override;

 private:
  // Each may be absent.
  std::shared_ptr<const cs::Inbound> inbound_;
  std::shared_ptr<const cs::Outbound> outbound_;
  std::shared_ptr<const cs::Content> content_;
};

// The view of the Inbound, Outbound and Content found in the request context.
std::shared_ptr<Context> AsRoutingContext(const common::Context& ctx);

}  // namespace zerran::features::routing::session
