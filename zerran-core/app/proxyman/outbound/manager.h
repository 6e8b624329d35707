#pragma once
// The outbound manager: every outbound handler by tag, and the default one (the first added).
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "zerran-core/features/outbound/outbound.h"

namespace zerran::app::proxyman::outbound {

class Manager final : public features::outbound::Manager, public features::outbound::HandlerSelector {
 public:
  Result<void> Start() override;
  Result<void> Close() override;

  std::shared_ptr<features::outbound::Handler> GetHandler(const std::string& tag) override;
  std::shared_ptr<features::outbound::Handler> GetDefaultHandler() override;
  Result<void> AddHandler(const common::Context& ctx, std::shared_ptr<features::outbound::Handler> handler) override;
  Result<void> RemoveHandler(const common::Context& ctx, const std::string& tag) override;
  // Every tag that begins with one of the selectors, once each.
  std::vector<std::string> Select(const std::vector<std::string>& selectors) override;

 private:
  std::shared_mutex access_;
  std::shared_ptr<features::outbound::Handler> default_handler_;
  std::map<std::string, std::shared_ptr<features::outbound::Handler>> tagged_handler_;
  std::vector<std::shared_ptr<features::outbound::Handler>> untagged_handlers_;
  bool running_ = false;
};

}  // namespace zerran::app::proxyman::outbound
