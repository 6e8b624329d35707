#pragma once
// Outbound handlers (a protocol with its sender settings) and the manager feature that holds them.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/features/feature.h"

namespace zerran::transport {
struct Link;
}

namespace zerran::features::outbound {

class Handler : public common::Object, public common::Closable {
 public:
  virtual Result<void> Start() = 0;
  virtual std::string Tag() const = 0;
  // Carries one request: reads the request from the link and writes the response into it.
  virtual boost::asio::awaitable<void> Dispatch(common::Context ctx, transport::Link link) = 0;
  // Whether Dispatch may give its dialed connection back to an inbound that asked for it
  // (transport/internet/handover.h) rather than carry the link; the dispatcher declines the request
  // for every handler that will not, so the inbound does not wait for the link to end.
  virtual bool MayGiveConnectionBack() const { return false; }
};

class Manager : public FeatureInterface<Manager> {
 public:
  virtual std::shared_ptr<Handler> GetHandler(const std::string& tag) = 0;
  virtual std::shared_ptr<Handler> GetDefaultHandler() = 0;
  virtual Result<void> AddHandler(const common::Context& ctx, std::shared_ptr<Handler> handler) = 0;
  virtual Result<void> RemoveHandler(const common::Context& ctx, const std::string& tag) = 0;
};

// A manager that can also pick handlers by tag prefix, which balancers need.
class HandlerSelector {
 public:
  virtual ~HandlerSelector() = default;
  // The tags of the handlers whose tag starts with one of the selectors.
  virtual std::vector<std::string> Select(const std::vector<std::string>& selectors) = 0;
};

}  // namespace zerran::features::outbound
