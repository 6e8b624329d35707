/*
 * Turns the transport's stored settings into the values that dialer and listener work with, and
 * converts early data to and from text. Both sides first get the typed record and then derive the
 * path from it; the client also takes its headers. The client encodes the start of its first
 * write, and the server decodes what it found in the request's target or header.
 */
#include "zerran-core/transport/internet/websocket/config.h"

#include <array>

#include "zerran-core/transport/internet/registry.h"
#include "zerran-core/transport/internet/websocket/config.pb.h"
#include "zerran-core/transport/internet/websocket/errors.h"

namespace zerran::transport::internet::websocket {
namespace {

// Exists for its initializer, which registers the record's creator under the name that dialer and
// listener use too.
const bool ws_config_registered =
    RegisterProtocolConfigCreator("websocket", [] { return std::make_unique<Config>(); });

constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

// The cast shares ownership with the settings, so the record stays valid for a caller that
// outlives them.
Result<std::shared_ptr<const Config>> WebSocketSettings(const MemoryStreamConfig& settings) {
  if (!settings.protocol_settings) return std::make_shared<const Config>();
  auto config = std::dynamic_pointer_cast<const Config>(settings.protocol_settings);
  if (!config) {
    return unexpected(NewError("not WebSocket settings: ", settings.protocol_settings->GetTypeName()).AtError());
  }
  return config;
}

std::string NormalizedPath(const Config& config) {
  const std::string& path = config.path();
  if (path.empty()) return "/";
  if (path.front() != '/') return "/" + path;
  return path;
}

std::string CanonicalHeaderKey(std::string_view key) {
  for (char c : key) {
    if (!IsTokenChar(c)) return std::string(key);  // not a valid name: left as given
  }
  std::string out(key);
  bool upper = true;
  for (auto& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A hyphen makes the next letter a capital, and all others are lowered: "x-MY-key" gives
    // "X-My-Key".
    upper = c == '-';
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> RequestHeaders(const Config& config) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : config.header()) out.emplace_back(CanonicalHeaderKey(h.key()), h.value());
  return out;
}

std::string EncodeEarlyData(std::span<const std::uint8_t> bytes) {
  std::string out;
  // The unpadded length, rounded up: 4 bytes need (16 + 2) / 3 = 6 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(kUrlAlphabet[(v >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    for (int shift : {18, 12}) out.push_back(kUrlAlphabet[(v >> shift) & 63]);
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    for (int shift : {18, 12, 6}) out.push_back(kUrlAlphabet[(v >> shift) & 63]);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> DecodeEarlyData(std::string_view text) {
  // Four characters carry three bytes; a single one left over holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto pos = kUrlAlphabet.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    // Old bits are never cleared, as only the lowest `bits` count. "QUI" (16, 20, 8) gives 65
    // after the second character, 66 after the third, and leaves two zero bits.
    acc = (acc << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // Leftover bits must be zero, as a strict decoder demands.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace zerran::transport::internet::websocket
