#pragma once
// The log feature: error and access logs, each to nowhere, the console or a file, installed as the
// process-wide log handler when an engine is created.
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/log/log.h"
#include "zerran-core/features/feature.h"

namespace zerran::core::app::log {
class Config;
enum LogType : int;
}  // namespace zerran::core::app::log

namespace zerran::app::log {

using Config = core::app::log::Config;

struct HandlerCreatorOptions {
  std::string path;
};
// Makes the handler of one log type; nullptr means messages of that kind are dropped.
using HandlerCreator =
    std::function<Result<std::shared_ptr<common::log::Handler>>(core::app::log::LogType, const HandlerCreatorOptions&)>;

// A later registration for the same type replaces the earlier one.
Result<void> RegisterHandlerCreator(core::app::log::LogType type, HandlerCreator creator);

class Instance final : public features::FeatureInterface<Instance>, public common::log::Handler,
                       public std::enable_shared_from_this<Instance> {
 public:
  // Registers the new instance as the process-wide handler at once, then starts it.
  static Result<std::shared_ptr<Instance>> New(const common::Context& ctx, const Config& config);
  ~Instance() override;

  Result<void> Start() override;
  Result<void> Close() override;
  void Handle(std::shared_ptr<const common::log::Message> msg) override;
  Interest Wants() const override;

 private:
  explicit Instance(const Config& config);

  std::unique_ptr<Config> config_;
  std::shared_mutex mu_;
  bool active_ = false;
  std::shared_ptr<common::log::Handler> access_logger_;
  std::shared_ptr<common::log::Handler> error_logger_;
};

}  // namespace zerran::app::log
