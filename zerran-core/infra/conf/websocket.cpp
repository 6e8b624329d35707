/*
 * Decodes the WebSocket settings object and copies its fields into the protobuf config.
 */
#include "zerran-core/infra/conf/websocket.h"

#include "zerran-core/transport/internet/websocket/config.pb.h"

namespace zerran::infra::conf {

Result<void> Decode(const Json& j, WebSocketConfig& out) {
  return DecodeObject(j, "WebSocketConfig",
                      {Bind("path", out.path), Bind("headers", out.headers),
                       Bind("acceptProxyProtocol", out.accept_proxy_protocol), Bind("maxEarlyData", out.max_early_data),
                       Bind("useBrowserForwarding", out.use_browser_forwarding),
                       Bind("earlyDataHeaderName", out.early_data_header_name)});
}

// Each field is copied without conversion or checks, so there is no error to return; the Result
// type comes from the Buildable interface.
Result<MessagePtr> WebSocketConfig::Build() const {
  auto config = std::make_unique<::zerran::core::transport::internet::websocket::Config>();
  config->set_path(path);
  // The map iterates in key order, so the entries come out sorted by name, whatever order the
  // document used.
  for (const auto& [key, value] : headers) {
    auto* h = config->add_header();
    h->set_key(key);
    h->set_value(value);
  }
  config->set_accept_proxy_protocol(accept_proxy_protocol);
  config->set_max_early_data(max_early_data);
  config->set_use_browser_forwarding(use_browser_forwarding);
  config->set_early_data_header_name(early_data_header_name);
  return config;
}

}  // namespace zerran::infra::conf
