/*
 * Declares the WebSocket settings record, which Decode fills from JSON and Build turns into a
 * message.
 */
#pragma once
// "wsSettings" -> zerran.core.transport.internet.websocket.Config. The build never fails.
#include <cstdint>
#include <map>
#include <string>

#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::infra::conf {

struct WebSocketConfig final : Buildable {
  std::string path;
  // One value per name, unlike the HTTP/2 settings, whose header names can carry several.
  std::map<std::string, std::string> headers;
  bool accept_proxy_protocol = false;
  std::int32_t max_early_data = 0;
  bool use_browser_forwarding = false;
  std::string early_data_header_name;

  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, WebSocketConfig& out);

}  // namespace zerran::infra::conf
