#pragma once
// What the router may know about a request. Read-only; texts and the attribute map stay valid
// while the context lives.
#include <string_view>
#include <vector>

#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/network.h"
#include "zerran-core/common/net/port.h"
#include "zerran-core/common/session/session.h"

namespace zerran::features::routing {

class Context {
 public:
  virtual ~Context() = default;

  // The request's attributes; nullptr when it has none.
  virtual const common::session::Attributes* GetAttributes() const = 0;
  virtual std::string_view GetInboundTag() const = 0;
  virtual common::net::Network GetNetwork() const = 0;
  virtual std::string_view GetProtocol() const = 0;
  virtual bool GetSkipDNSResolve() const = 0;
  virtual std::vector<common::net::IP> GetSourceIPs() const = 0;
  virtual common::net::Port GetSourcePort() const = 0;
  virtual std::string_view GetTargetDomain() const = 0;
  virtual std::vector<common::net::IP> GetTargetIPs() const = 0;
  virtual common::net::Port GetTargetPort() const = 0;
  // The user's e-mail, "" when there is no user.
  virtual std::string_view GetUser() const = 0;
};

}  // namespace zerran::features::routing
