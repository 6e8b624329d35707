/*
 * Turns a configured StreamConfig into a MemoryStreamConfig with decoded records.
 * ToMemoryStreamConfig settles the transport name first, then uses it to find that transport's
 * settings, and adds socket and security settings only when there is a config that has them. The
 * first decoding failure ends the work and is returned, so a caller never gets a half-filled
 * result.
 */
#include "zerran-core/transport/internet/memory_config.h"

#include <array>

#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/transport/config.pb.h"
#include "zerran-core/transport/global.h"
#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/registry.h"

namespace zerran::transport::internet {
namespace {

// The position is the protocol number: 3 gives "websocket", while 6 is past the end and gives
// "unknown". Reordering the names would change what existing numbers mean.
constexpr std::array<std::string_view, 6> kProtocolNames{"tcp", "udp", "mkcp", "websocket", "http", "domainsocket"};

Result<SettingsPtr> Decode(const common::serial::TypedMessage& typed) {
  auto message = common::serial::GetInstance(typed);
  if (!message) return unexpected(std::move(message.error()));
  return SettingsPtr(std::move(*message));
}

// The first entry for that transport, if any.
const TransportConfig* FindEntry(const google::protobuf::RepeatedPtrField<TransportConfig>& entries,
                                 std::string_view name) {
  for (const auto& entry : entries) {
    // Comparing effective names lets an entry that only has a number match: one with no name and
    // protocol 2 is found as "mkcp".
    if (EffectiveProtocolName(entry) == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string_view TransportProtocolName(int protocol) {
  if (protocol < 0 || protocol >= static_cast<int>(kProtocolNames.size())) return "unknown";
  return kProtocolNames[static_cast<std::size_t>(protocol)];
}

std::string EffectiveProtocolName(const StreamConfig* config) {
  if (config == nullptr) return "tcp";
  // A written name wins over the number, even when the two disagree.
  if (!config->protocol_name().empty()) return config->protocol_name();
  return std::string(TransportProtocolName(config->protocol()));
}

std::string EffectiveProtocolName(const TransportConfig& config) {
  if (!config.protocol_name().empty()) return config.protocol_name();
  return std::string(TransportProtocolName(config.protocol()));
}

// The search stops at the first match. If that entry fails to decode, its error is returned and
// the global settings and defaults are not tried.
Result<SettingsPtr> GetTransportSettingsFor(const common::Context& ctx, const StreamConfig* config,
                                            std::string_view name) {
  if (config != nullptr) {
    if (const auto* entry = FindEntry(config->transport_settings(), name)) return Decode(entry->settings());
  }
  if (auto global = GlobalTransportSettings(ctx)) {
    // The entry points into the global settings, so it is decoded while they are still held here.
    if (const auto* entry = FindEntry(global->transport_settings(), name)) return Decode(entry->settings());
  }
  return CreateTransportConfig(name);
}

Result<SettingsPtr> GetSecuritySettings(const StreamConfig& config) {
  for (const auto& candidate : config.security_settings()) {
    if (candidate.type() == config.security_type()) return Decode(candidate);
  }
  // With no matching record, the type name alone is used to create one.
  auto message = common::serial::GetInstance(config.security_type());
  if (!message) return unexpected(std::move(message.error()));
  return SettingsPtr(std::move(*message));
}

Result<MemoryStreamConfigPtr> ToMemoryStreamConfig(const common::Context& ctx, const StreamConfig* config) {
  auto memory = std::make_shared<MemoryStreamConfig>();
  memory->protocol_name = EffectiveProtocolName(config);
  auto settings = GetTransportSettingsFor(ctx, config, memory->protocol_name);
  if (!settings) return unexpected(std::move(settings.error()));
  memory->protocol_settings = std::move(*settings);
  // Everything below reads the config, so the null case has to leave here.
  if (config == nullptr) return MemoryStreamConfigPtr(std::move(memory));

  if (config->has_socket_settings()) {
    // This is a copy, so the result does not depend on how long the config lives.
    memory->socket_settings = std::make_shared<const SocketConfig>(config->socket_settings());
  }
  if (!config->security_type().empty()) {
    auto security = GetSecuritySettings(*config);
    if (!security) return unexpected(std::move(security.error()));
    memory->security_type = config->security_type();
    memory->security_settings = std::move(*security);
  }
  return MemoryStreamConfigPtr(std::move(memory));
}

bool HasBindAddress(const SocketConfig* config) {
  // Both parts are needed: an address with port 0 counts as no bind address.
  return config != nullptr && !config->bind_address().empty() && config->bind_port() > 0;
}

}  // namespace zerran::transport::internet
