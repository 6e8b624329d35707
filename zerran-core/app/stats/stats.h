/*
 * Declares the manager that holds named counters and channels and hands them out as shared
 * pointers to their feature interfaces. An object obtained from it outlives its registration,
 * since the caller's pointer keeps it alive. Start and Close act on the channels, while counters
 * work in either state.
 */
#pragma once
// The statistics feature: named counters and channels, made from "zerran.core.app.stats.Config".
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>

#include "zerran-core/app/stats/channel.h"
#include "zerran-core/app/stats/counter.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/features/stats/stats.h"

namespace zerran::core::app::stats {
// A declaration is enough, as New takes it by reference, which spares includers the protobuf
// header.
class Config;
}

namespace zerran::app::stats {

class Manager final : public features::stats::Manager {
 public:
  static Result<std::shared_ptr<Manager>> New(const common::Context& ctx, const core::app::stats::Config& config);

  Result<std::shared_ptr<features::stats::Counter>> RegisterCounter(const std::string& name) override;
  Result<void> UnregisterCounter(const std::string& name) override;
  std::shared_ptr<features::stats::Counter> GetCounter(const std::string& name) override;
  // Calls the visitor with each counter, in no fixed order, until it returns false.
  void VisitCounters(const std::function<bool(const std::string&, features::stats::Counter&)>& visitor);

  Result<std::shared_ptr<features::stats::Channel>> RegisterChannel(const std::string& name) override;
  Result<void> UnregisterChannel(const std::string& name) override;
  std::shared_ptr<features::stats::Channel> GetChannel(const std::string& name) override;

  Result<void> Start() override;
  Result<void> Close() override;

 private:
  // Guards both maps and running_.
  std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Counter>> counters_;
  std::map<std::string, std::shared_ptr<Channel>> channels_;
  // Tells RegisterChannel whether a new channel must be started at once.
  bool running_ = false;
};

}  // namespace zerran::app::stats
