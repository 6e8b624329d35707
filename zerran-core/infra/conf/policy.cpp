/*
 * Reads the policy section and builds it into the policy protobuf messages. Level keys arrive as
 * JSON strings and are turned into numbers while decoding, so Build works on a map keyed by
 * number. Optional values that were not given stay unset in the messages, which keeps "not given"
 * distinct from zero. Decoding can fail, but building cannot.
 */
#include "zerran-core/infra/conf/policy.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "zerran-core/app/policy/config.pb.h"

namespace zerran::infra::conf {
namespace {

namespace pb = core::app::policy;

// The field is chosen by a pointer to the protobuf mutable accessor. Calling that accessor creates
// the Second message, so it must happen only when a value is present.
void SetSecond(std::optional<std::uint32_t> v, pb::Second* (pb::Policy_Timeout::*field)(), pb::Policy_Timeout& t) {
  if (v) (t.*field)()->set_value(*v);
}

}  // namespace

Result<void> Decode(const Json& j, PolicyLevel& out) {
  return DecodeObject(j, "Policy",
                      {Bind("handshake", out.handshake), Bind("connIdle", out.conn_idle),
                       Bind("uplinkOnly", out.uplink_only), Bind("downlinkOnly", out.downlink_only),
                       Bind("statsUserUplink", out.stats_user_uplink), Bind("statsUserDownlink", out.stats_user_downlink),
                       Bind("bufferSize", out.buffer_size)});
}

Result<void> Decode(const Json& j, SystemPolicyConfig& out) {
  return DecodeObject(j, "SystemPolicy",
                      {Bind("statsInboundUplink", out.stats_inbound_uplink),
                       Bind("statsInboundDownlink", out.stats_inbound_downlink),
                       Bind("statsOutboundUplink", out.stats_outbound_uplink),
                       Bind("statsOutboundDownlink", out.stats_outbound_downlink)});
}

Result<void> Decode(const Json& j, PolicyConfig& out) {
  // Levels are first read with their string keys and raw values, because both need checks of their
  // own before they go into the result.
  std::map<std::string, Json> levels;
  auto r = DecodeObject(j, "PolicyConfig", {Bind("levels", levels), Bind("system", out.system)});
  if (!r) return r;
  for (const auto& [key, value] : levels) {
    std::uint32_t level = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), level);
    // The whole key has to be consumed: "5x" stops early, "-1" has no unsigned reading, and
    // "4294967296" is out of range, so all three are rejected.
    if (ec != std::errc() || end != key.data() + key.size() || key.empty()) {
      return unexpected(NewError("PolicyConfig.levels: invalid level ", key));
    }
    std::optional<PolicyLevel> p;
    if (!value.is_null()) {
      PolicyLevel parsed;
      if (auto d = Decode(value, parsed); !d) return unexpected(NewError("PolicyConfig.levels").Base(std::move(d.error())));
      p = parsed;
    }
    // Different spellings can name the same level. "07" and "7" both give 7, and the one later in
    // string order, here "7", wins.
    out.levels[level] = p;
  }
  return {};
}

pb::Policy PolicyLevel::Build() const {
  pb::Policy p;
  auto& t = *p.mutable_timeout();
  SetSecond(handshake, &pb::Policy_Timeout::mutable_handshake, t);
  SetSecond(conn_idle, &pb::Policy_Timeout::mutable_connection_idle, t);
  SetSecond(uplink_only, &pb::Policy_Timeout::mutable_uplink_only, t);
  SetSecond(downlink_only, &pb::Policy_Timeout::mutable_downlink_only, t);
  // Unlike the timeouts, the two switches are written even when false, so the stats message is
  // present in every built level.
  p.mutable_stats()->set_user_uplink(stats_user_uplink);
  p.mutable_stats()->set_user_downlink(stats_user_downlink);
  // KiB to bytes without wrapping: a size beyond the 32-bit limit is the largest limit.
  if (buffer_size) {
    // The product is taken in 64 bits: 4 gives 4096, while 3000000 gives 3072000000 and is cut to
    // 2147483647. Any negative size becomes -1.
    const std::int64_t bytes = std::int64_t{*buffer_size} * 1024;
    p.mutable_buffer()->set_connection(*buffer_size >= 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(bytes, INT32_MAX)) : -1);
  }
  return p;
}

pb::Config PolicyConfig::Build() const {
  pb::Config c;
  for (const auto& [level, p] : levels) {
    // Indexing the protobuf map creates the entry, so null levels must be skipped before it.
    if (p) (*c.mutable_level())[level] = p->Build();
  }
  if (system) {
    auto* s = c.mutable_system()->mutable_stats();
    s->set_inbound_uplink(system->stats_inbound_uplink);
    s->set_inbound_downlink(system->stats_inbound_downlink);
    s->set_outbound_uplink(system->stats_outbound_uplink);
    s->set_outbound_downlink(system->stats_outbound_downlink);
  }
  return c;
}

}  // namespace zerran::infra::conf
