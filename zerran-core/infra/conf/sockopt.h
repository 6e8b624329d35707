#pragma once
// "sockopt" -> zerran.core.transport.internet.SocketConfig. The build never fails.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::core::transport::internet {
class SocketConfig;
}  // namespace zerran::core::transport::internet

namespace zerran::infra::conf {

struct SocketConfig {
  std::uint32_t mark = 0;
  std::optional<bool> tfo;  // absent leaves the system's choice
  std::uint32_t tfo_queue_length = 0;  // 0 builds as 4096
  std::string tproxy;
  bool accept_proxy_protocol = false;
  std::int32_t tcp_keep_alive_interval = 0;
  std::int32_t tcp_keep_alive_idle = 0;

  std::unique_ptr<core::transport::internet::SocketConfig> Build() const;
};
Result<void> Decode(const Json& j, SocketConfig& out);

}  // namespace zerran::infra::conf
