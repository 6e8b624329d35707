/*
 * Turns configured policies into the sessions and system switches that the rest of the engine asks
 * for. New merges each configured level over the defaults once and stores the result in protobuf
 * form; ForLevel converts it to a Session on each call. The levels and the system part are filled
 * before the instance is handed out and only read afterwards, so the lookups here take no lock.
 */
#include "zerran-core/app/policy/policy.h"

#include "zerran-core/common/registry/registry.h"

namespace zerran::app::policy {
namespace {

namespace pb = core::app::policy;
using features::policy::Session;

// The default session policy in its stored form, so that both forms come from one place.
pb::Policy DefaultPolicy() {
  // The cast to whole seconds drops fractions, so a default of 1500 ms would be stored as 1.
  const Session d = features::policy::SessionDefault();
  auto seconds = [](features::policy::Duration v) {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(v).count());
  };
  pb::Policy p;
  auto* t = p.mutable_timeout();
  t->mutable_handshake()->set_value(seconds(d.Timeouts.Handshake));
  t->mutable_connection_idle()->set_value(seconds(d.Timeouts.ConnectionIdle));
  t->mutable_uplink_only()->set_value(seconds(d.Timeouts.UplinkOnly));
  t->mutable_downlink_only()->set_value(seconds(d.Timeouts.DownlinkOnly));
  // Creates an empty stats message so that has_stats() is true for every merged level; its
  // switches read as protobuf defaults until the config sets them.
  p.mutable_stats();
  p.mutable_buffer()->set_connection(d.Buffer.PerConnection);
  return p;
}

// The configured policy over the defaults: each set timeout, the stats, a set buffer.
pb::Policy Override(pb::Policy base, const pb::Policy& configured) {
  // Presence decides here, not value: a handshake explicitly set to 0 replaces the default, while
  // an absent one keeps it. With only handshake set to 10, the other three timeouts stay at their
  // defaults.
  if (configured.has_timeout()) {
    const auto& t = configured.timeout();
    auto* out = base.mutable_timeout();
    if (t.has_handshake()) *out->mutable_handshake() = t.handshake();
    if (t.has_connection_idle()) *out->mutable_connection_idle() = t.connection_idle();
    if (t.has_uplink_only()) *out->mutable_uplink_only() = t.uplink_only();
    if (t.has_downlink_only()) *out->mutable_downlink_only() = t.downlink_only();
  }
  // Stats and buffer are replaced as whole messages, so a field left out of a configured stats
  // message does not fall back to the base.
  if (configured.has_stats()) *base.mutable_stats() = configured.stats();
  if (configured.has_buffer()) *base.mutable_buffer() = configured.buffer();
  return base;
}

// Runs during static initialisation, so the builder is registered before any config is loaded; the
// constant itself only gives the call a place to happen.
const bool registered = common::RegisterConfig<Config>(
    [](const common::Context& ctx, const Config& config) { return Instance::New(ctx, config); });

}  // namespace

Session ToSession(const pb::Policy& p) {
  Session s = features::policy::SessionDefault();
  if (p.has_timeout()) {
    const auto& t = p.timeout();
    // value() of an absent timeout reads as 0. Levels stored by New carry all four, since Override
    // starts from DefaultPolicy, but a policy passed in from elsewhere may not.
    s.Timeouts.Handshake = std::chrono::seconds(t.handshake().value());
    s.Timeouts.ConnectionIdle = std::chrono::seconds(t.connection_idle().value());
    s.Timeouts.UplinkOnly = std::chrono::seconds(t.uplink_only().value());
    s.Timeouts.DownlinkOnly = std::chrono::seconds(t.downlink_only().value());
  }
  if (p.has_stats()) {
    s.Stats.UserUplink = p.stats().user_uplink();
    s.Stats.UserDownlink = p.stats().user_downlink();
  }
  if (p.has_buffer()) s.Buffer.PerConnection = p.buffer().connection();
  return s;
}

Result<std::shared_ptr<Instance>> Instance::New(const common::Context&, const Config& config) {
  auto inst = std::make_shared<Instance>();
  for (const auto& [level, p] : config.level()) inst->levels_[level] = Override(DefaultPolicy(), p);
  if (config.has_system()) inst->system_ = config.system();
  return inst;
}

// Levels do not inherit from one another: with only level 0 configured, level 1 gets the plain
// defaults, not level 0's values.
Session Instance::ForLevel(std::uint32_t level) const {
  if (auto it = levels_.find(level); it != levels_.end()) return ToSession(it->second);
  return features::policy::SessionDefault();
}

features::policy::System Instance::ForSystem() const {
  features::policy::System s;
  // Without a system section, or with one that has no stats, the default-made System is returned
  // unchanged.
  if (system_ && system_->has_stats()) {
    const auto& st = system_->stats();
    s.Stats = {st.inbound_uplink(), st.inbound_downlink(), st.outbound_uplink(), st.outbound_downlink()};
  }
  return s;
}

}  // namespace zerran::app::policy
