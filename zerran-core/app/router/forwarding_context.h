#pragma once
// A routing context that answers every question from another one; views that change one answer
// (the resolving view, the route) derive from it.
#include "zerran-core/features/routing/context.h"

namespace zerran::app::router {

using features::routing::Context;

class ForwardingContext : public Context {
 public:
  // The wrapped context must outlive this one.
  explicit ForwardingContext(const Context& inner) : inner_(&inner) {}

  const common::session::Attributes* GetAttributes() const override { return inner_->GetAttributes(); }
  std::string_view GetInboundTag() const override { return inner_->GetInboundTag(); }
  common::net::Network GetNetwork() const override { return inner_->GetNetwork(); }
  std::string_view GetProtocol() const override { return inner_->GetProtocol(); }
  bool GetSkipDNSResolve() const override { return inner_->GetSkipDNSResolve(); }
  std::vector<common::net::IP> GetSourceIPs() const override { return inner_->GetSourceIPs(); }
  common::net::Port GetSourcePort() const override { return inner_->GetSourcePort(); }
  std::string_view GetTargetDomain() const override { return inner_->GetTargetDomain(); }
  std::vector<common::net::IP> GetTargetIPs() const override { return inner_->GetTargetIPs(); }
  common::net::Port GetTargetPort() const override { return inner_->GetTargetPort(); }
  std::string_view GetUser() const override { return inner_->GetUser(); }

 protected:
  const Context& Inner() const { return *inner_; }

 private:
  const Context* inner_;
};

}  // namespace zerran::app::router
