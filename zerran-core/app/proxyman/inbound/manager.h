/*
 * Declares a registry of inbound handlers with lookup, addition and removal by tag, and a query
 * whether a destination reaches one of their listeners. Handlers are shared by pointer, so one
 * returned to a caller stays alive even after it is dropped from both containers.
 */
#pragma once
// The inbound manager: every inbound handler, by tag or in a list, started and stopped with the
// engine.
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "zerran-core/features/inbound/inbound.h"

namespace zerran::app::proxyman::inbound {

class Manager final : public features::inbound::Manager {
 public:
  Result<void> Start() override;
  Result<void> Close() override;
  Result<std::shared_ptr<features::inbound::Handler>> GetHandler(const common::Context& ctx,
                                                                 const std::string& tag) override;
  Result<void> AddHandler(const common::Context& ctx, std::shared_ptr<features::inbound::Handler> handler) override;
  Result<void> RemoveHandler(const common::Context& ctx, const std::string& tag) override;
  bool ListensOn(const common::net::Destination& dest) override;

 private:
  std::shared_mutex access_;
  std::vector<std::shared_ptr<features::inbound::Handler>> untagged_handler_;
  // One handler per tag, since map keys are unique; the list above has no such limit.
  std::map<std::string, std::shared_ptr<features::inbound::Handler>> tagged_handlers_;
  bool running_ = false;
};

}  // namespace zerran::app::proxyman::inbound
