#pragma once
// Traffic counters and publish/subscribe channels, by name.
#include <cstdint>
#include <memory>
#include <string>

#include "zerran-core/features/feature.h"

namespace zerran::features::stats {

class Counter {
 public:
  virtual ~Counter() = default;
  virtual std::int64_t Value() const = 0;
  // Atomic exchange; returns the previous value.
  virtual std::int64_t Set(std::int64_t value) = 0;
  // Atomic add; returns the new value.
  virtual std::int64_t Add(std::int64_t delta) = 0;
};

class Channel : public common::Object {};

class Manager : public FeatureInterface<Manager> {
 public:
  virtual Result<std::shared_ptr<Counter>> RegisterCounter(const std::string& name) = 0;
  virtual Result<void> UnregisterCounter(const std::string& name) = 0;
  virtual std::shared_ptr<Counter> GetCounter(const std::string& name) = 0;
  virtual Result<std::shared_ptr<Channel>> RegisterChannel(const std::string& name) = 0;
  virtual Result<void> UnregisterChannel(const std::string& name) = 0;
  virtual std::shared_ptr<Channel> GetChannel(const std::string& name) = 0;
};

// The counter of this name, registered when absent; nullptr when the manager refuses.
std::shared_ptr<Counter> GetOrRegisterCounter(Manager& m, const std::string& name);

// The manager of an engine without statistics: nothing can be registered.
class NoopManager final : public PassiveFeature<Manager> {
 public:
  Result<std::shared_ptr<Counter>> RegisterCounter(const std::string&) override;
  Result<void> UnregisterCounter(const std::string&) override { return {}; }
  std::shared_ptr<Counter> GetCounter(const std::string&) override { return nullptr; }
  Result<std::shared_ptr<Channel>> RegisterChannel(const std::string&) override;
  Result<void> UnregisterChannel(const std::string&) override { return {}; }
  std::shared_ptr<Channel> GetChannel(const std::string&) override { return nullptr; }
};

}  // namespace zerran::features::stats
