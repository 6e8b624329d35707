#pragma once
// The WebSocket transport's settings record in working form, and the early data's text form.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::core::transport::internet::websocket {
class Config;
}  // namespace zerran::core::transport::internet::websocket

namespace zerran::transport::internet::websocket {

using Config = core::transport::internet::websocket::Config;

// The WebSocket record of the settings (an empty one when there is none); an error when the
// transport's settings are a record of another kind.
Result<std::shared_ptr<const Config>> WebSocketSettings(const MemoryStreamConfig& settings);

// "/" for an empty path; a leading "/" added when missing.
std::string NormalizedPath(const Config& config);
// The configured headers, keys in canonical form ("x-my-key" -> "X-My-Key"), in order.
std::vector<std::pair<std::string, std::string>> RequestHeaders(const Config& config);
std::string CanonicalHeaderKey(std::string_view key);

// URL-safe Base64 without padding.
std::string EncodeEarlyData(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> DecodeEarlyData(std::string_view text);

}  // namespace zerran::transport::internet::websocket
