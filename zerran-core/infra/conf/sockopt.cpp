/*
 * Reads the socket options from JSON and copies them into the transport's protobuf message. Most
 * values pass through unchanged; fast open, its queue length and the tproxy word are translated on
 * the way.
 */
#include "zerran-core/infra/conf/sockopt.h"

#include "zerran-core/infra/conf/words.h"
#include "zerran-core/transport/internet/config.pb.h"

namespace zerran::infra::conf {

namespace internet = ::zerran::core::transport::internet;

Result<void> Decode(const Json& j, SocketConfig& out) {
  return DecodeObject(j, "SocketConfig",
                      {Bind("mark", out.mark), Bind("tcpFastOpen", out.tfo),
                       Bind("tcpFastOpenQueueLength", out.tfo_queue_length), Bind("tproxy", out.tproxy),
                       Bind("acceptProxyProtocol", out.accept_proxy_protocol),
                       Bind("tcpKeepAliveInterval", out.tcp_keep_alive_interval),
                       Bind("tcpKeepAliveIdle", out.tcp_keep_alive_idle)});
}

std::unique_ptr<internet::SocketConfig> SocketConfig::Build() const {
  using S = internet::SocketConfig;
  auto config = std::make_unique<S>();
  config->set_mark(mark);
  // Three states: an absent key gives AsIs, true gives Enable and false gives Disable. Testing
  // only for true would merge the first and the last.
  config->set_tfo(!tfo ? S::AsIs : *tfo ? S::Enable : S::Disable);
  // An explicit 0 cannot be told from an absent key, so both build as 4096.
  config->set_tfo_queue_length(tfo_queue_length == 0 ? 4096 : tfo_queue_length);
  config->set_tproxy(WordValue<S::TProxyMode>({{"tproxy", S::TProxy}, {"redirect", S::Redirect}}, tproxy, S::Off));
  config->set_accept_proxy_protocol(accept_proxy_protocol);
  config->set_tcp_keep_alive_interval(tcp_keep_alive_interval);
  config->set_tcp_keep_alive_idle(tcp_keep_alive_idle);
  return config;
}

}  // namespace zerran::infra::conf
