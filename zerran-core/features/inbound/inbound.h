#pragma once
// Inbound handlers (listeners with their protocol) and the manager feature that holds them.
#include <memory>
#include <string>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/features/feature.h"

namespace zerran::features::inbound {

class Handler : public common::Object, public common::Closable {
 public:
  virtual Result<void> Start() = 0;
  virtual std::string Tag() const = 0;
  // A handler that serves dynamic ports hands out one of its workers' proxies; others none.
  virtual std::shared_ptr<common::Object> GetRandomInboundProxy() { return nullptr; }
  // Whether a TCP connection to `dest` would reach one of this handler's listening sockets.
  virtual bool ListensOn(const common::net::Destination& /*dest*/) const { return false; }
};

class Manager : public FeatureInterface<Manager> {
 public:
  virtual Result<std::shared_ptr<Handler>> GetHandler(const common::Context& ctx, const std::string& tag) = 0;
  virtual Result<void> AddHandler(const common::Context& ctx, std::shared_ptr<Handler> handler) = 0;
  virtual Result<void> RemoveHandler(const common::Context& ctx, const std::string& tag) = 0;
  // Whether a TCP connection to `dest` would reach one of the engine's own listeners: a proxy
  // sending a request there would serve it again, in a loop.
  virtual bool ListensOn(const common::net::Destination& /*dest*/) { return false; }
};

}  // namespace zerran::features::inbound
