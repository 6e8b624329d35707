/*
 * Keeps counters and channels in two maps by name behind one reader-writer lock: lookups and
 * visits share it, while registering, removing, starting and closing hold it alone. The lock
 * guards the maps and the running flag, not a counter's value, which callers change through their
 * shared pointer. Start starts the channels already registered, and a channel registered while the
 * manager runs is started on the spot.
 */
#include "zerran-core/app/stats/stats.h"

#include <mutex>

#include "zerran-core/app/stats/config.pb.h"
#include "zerran-core/app/stats/errors.h"
#include "zerran-core/common/registry/registry.h"

namespace zerran::app::stats {
namespace {

// Initialising this constant registers the factory during static initialisation, so that the
// registry can make a Manager from a Config message.
const bool registered = common::RegisterConfig<core::app::stats::Config>(
    [](const common::Context& ctx, const core::app::stats::Config& c) { return Manager::New(ctx, c); });

}  // namespace

Result<std::shared_ptr<Manager>> Manager::New(const common::Context&, const core::app::stats::Config&) {
  return std::make_shared<Manager>();
}

Result<std::shared_ptr<features::stats::Counter>> Manager::RegisterCounter(const std::string& name) {
  std::unique_lock lock(mu_);
  // Check and insertion share one exclusive lock, so of two callers using the same name the second
  // gets this error, not the first one's counter.
  if (counters_.contains(name)) return unexpected(NewError("Counter ", name, " already registered."));
  NewError("create new counter ", name).AtDebug().WriteToLog();
  auto c = std::make_shared<Counter>();
  counters_[name] = c;
  return std::shared_ptr<features::stats::Counter>(std::move(c));
}

Result<void> Manager::UnregisterCounter(const std::string& name) {
  std::unique_lock lock(mu_);
  if (counters_.erase(name) != 0) NewError("remove counter ", name).AtDebug().WriteToLog();
  return {};
}

std::shared_ptr<features::stats::Counter> Manager::GetCounter(const std::string& name) {
  std::shared_lock lock(mu_);
  auto it = counters_.find(name);
  return it == counters_.end() ? nullptr : it->second;
}

void Manager::VisitCounters(const std::function<bool(const std::string&, features::stats::Counter&)>& visitor) {
  std::shared_lock lock(mu_);
  // The visitor runs under the shared lock, so it must not register or unregister on this manager:
  // that would wait for its own thread.
  for (const auto& [name, c] : counters_) {
    if (!visitor(name, *c)) break;
  }
}

Result<std::shared_ptr<features::stats::Channel>> Manager::RegisterChannel(const std::string& name) {
  std::unique_lock lock(mu_);
  if (channels_.contains(name)) return unexpected(NewError("Channel ", name, " already registered."));
  NewError("create new channel ", name).AtDebug().WriteToLog();
  auto c = std::make_shared<Channel>();
  channels_[name] = c;
  if (running_) {
    if (auto r = c->Start(); !r) return unexpected(std::move(r.error()));
  }
  return std::shared_ptr<features::stats::Channel>(std::move(c));
}

Result<void> Manager::UnregisterChannel(const std::string& name) {
  std::unique_lock lock(mu_);
  auto it = channels_.find(name);
  if (it == channels_.end()) return {};
  NewError("remove channel ", name).AtDebug().WriteToLog();
  // Moved out before the erase destroys the entry; this pointer keeps the channel alive until
  // Close returns.
  auto c = std::move(it->second);
  channels_.erase(it);
  return c->Close();
}

std::shared_ptr<features::stats::Channel> Manager::GetChannel(const std::string& name) {
  std::shared_lock lock(mu_);
  auto it = channels_.find(name);
  return it == channels_.end() ? nullptr : it->second;
}

Result<void> Manager::Start() {
  std::unique_lock lock(mu_);
  running_ = true;
  std::vector<std::optional<Error>> errs;
  for (const auto& [name, c] : channels_) {
    // A failing channel does not stop the loop; its error is collected and returned with the
    // others.
    if (auto r = c->Start(); !r) errs.push_back(std::move(r.error()));
  }
  if (auto e = common::errors::Combine(std::move(errs))) return unexpected(std::move(*e));
  return {};
}

Result<void> Manager::Close() {
  std::unique_lock lock(mu_);
  running_ = false;
  std::vector<std::optional<Error>> errs;
  for (auto& [name, c] : channels_) {
    NewError("remove channel ", name).AtDebug().WriteToLog();
    if (auto r = c->Close(); !r) errs.push_back(std::move(r.error()));
  }
  // Channels are dropped even when closing one failed; counters stay registered.
  channels_.clear();
  if (auto e = common::errors::Combine(std::move(errs))) return unexpected(std::move(*e));
  return {};
}

}  // namespace zerran::app::stats
