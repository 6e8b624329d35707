#pragma once
// Stream settings in working form: the configured StreamConfig with its transport's and its
// security's records decoded once, when a handler is built, and only read afterwards.
#include <memory>
#include <string>
#include <string_view>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/errors/errors.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zerran::core::transport::internet {
class StreamConfig;
class SocketConfig;
class TransportConfig;
}  // namespace zerran::core::transport::internet

namespace zerran::transport::internet {

using StreamConfig = core::transport::internet::StreamConfig;
using SocketConfig = core::transport::internet::SocketConfig;
using TransportConfig = core::transport::internet::TransportConfig;
using SettingsPtr = std::shared_ptr<const google::protobuf::Message>;

struct MemoryStreamConfig {
  std::string protocol_name;                              // effective transport name
  SettingsPtr protocol_settings;                          // that transport's record
  std::string security_type;                              // full message name, empty for none
  SettingsPtr security_settings;                          // the security record, or none
  std::shared_ptr<const SocketConfig> socket_settings;    // none when not configured
};
using MemoryStreamConfigPtr = std::shared_ptr<const MemoryStreamConfig>;

// The name of a TransportProtocol value ("tcp", "udp", "mkcp", "websocket", "http",
// "domainsocket"); any other value gives "unknown".
std::string_view TransportProtocolName(int protocol);
// ProtocolName when set, else the name of Protocol; "tcp" for no config at all.
std::string EffectiveProtocolName(const StreamConfig* config);
std::string EffectiveProtocolName(const TransportConfig& config);

// The first entry of the stream's own settings for that transport, else of the global transport
// settings of the context's engine, else the transport's defaults; decoded.
Result<SettingsPtr> GetTransportSettingsFor(const common::Context& ctx, const StreamConfig* config,
                                            std::string_view name);
// The candidate whose type is the config's SecurityType, else a default record of that type.
Result<SettingsPtr> GetSecuritySettings(const StreamConfig& config);

// No config means "tcp" with its default settings, no security and no socket options.
Result<MemoryStreamConfigPtr> ToMemoryStreamConfig(const common::Context& ctx, const StreamConfig* config);

// Whether the socket options name a local address to bind datagram sockets to.
bool HasBindAddress(const SocketConfig* config);

}  // namespace zerran::transport::internet
