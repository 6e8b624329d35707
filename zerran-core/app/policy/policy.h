#pragma once
// The policy application: the configured levels and system switches, made from the "policy"
// section's typed setting.
#include <map>
#include <optional>

#include "zerran-core/app/policy/config.pb.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/features/policy/policy.h"

namespace zerran::app::policy {

using Config = core::app::policy::Config;

class Instance final : public features::PassiveFeature<features::policy::Manager> {
 public:
  // Every configured level starts from the defaults; what it sets replaces them.
  static Result<std::shared_ptr<Instance>> New(const common::Context& ctx, const Config& config);

  features::policy::Session ForLevel(std::uint32_t level) const override;
  features::policy::System ForSystem() const override;

 private:
  std::map<std::uint32_t, core::app::policy::Policy> levels_;
  std::optional<core::app::policy::SystemPolicy> system_;
};

// A stored policy as a session: its timeouts (unset ones 0), stats and buffer over the defaults.
features::policy::Session ToSession(const core::app::policy::Policy& p);

}  // namespace zerran::app::policy
