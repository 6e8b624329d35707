/*
 * Finds or creates counters on a manager, and supplies the refusals of the manager that registers
 * nothing.
 */
#include "zerran-core/features/stats/stats.h"

namespace zerran::features::stats {
namespace {

inline constexpr common::errors::Origin NewError{"features/stats"};

}  // namespace

std::shared_ptr<Counter> GetOrRegisterCounter(Manager& m, const std::string& name) {
  if (auto c = m.GetCounter(name)) return c;
  auto c = m.RegisterCounter(name);
  // The registration error is dropped here, so a caller learns of the refusal but not its reason.
  return c ? *c : nullptr;
}

Result<std::shared_ptr<Counter>> NoopManager::RegisterCounter(const std::string&) {
  return unexpected(NewError("not implemented"));
}

Result<std::shared_ptr<Channel>> NoopManager::RegisterChannel(const std::string&) {
  return unexpected(NewError("not implemented"));
}

}  // namespace zerran::features::stats
