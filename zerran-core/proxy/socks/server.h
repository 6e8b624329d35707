#pragma once
// The SOCKS inbound: SOCKS 4, 4a and 5 on accepted TCP connections (CONNECT becomes a tunnel
// through the dispatcher, UDP ASSOCIATE holds the connection open), and, when UDP is enabled,
// the SOCKS 5 datagrams that the UDP worker hands over from the same port.
#include <memory>
#include <vector>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/proxy/proxy.h"

namespace zerran::core::proxy::socks {
class ServerConfig;
}

namespace zerran::proxy::socks {

class Server final : public proxy::Inbound {
 public:
  Server(const core::proxy::socks::ServerConfig& config, std::shared_ptr<features::policy::Manager> policy_manager);

  // TCP, and UDP when UDP is enabled.
  std::vector<common::net::Network> Network() const override;

  // A TCP connection: the handshake, then the tunnel or the association's hold. A UDP peer: its
  // datagrams relayed until the worker retires it. The caller closes the connection afterwards.
  boost::asio::awaitable<Result<void>> Process(common::Context ctx, common::net::Network network,
                                               transport::internet::ConnectionPtr conn,
                                               std::shared_ptr<features::routing::Dispatcher> dispatcher) override;

  // The user level's session policy; a configured timeout replaces the idle timeout at level 0.
  features::policy::Session Policy() const;

 private:
  boost::asio::awaitable<Result<void>> ProcessTCP(common::Context ctx, transport::internet::ConnectionPtr conn,
                                                  std::shared_ptr<features::routing::Dispatcher> dispatcher);
  // CONNECT: both directions between the client and the dispatched link.
  boost::asio::awaitable<Result<void>> Transport(common::Context ctx, common::net::Destination dest,
                                                 features::policy::Session policy,
                                                 std::shared_ptr<common::buf::BufferedReader> reader,
                                                 transport::internet::ConnectionPtr conn,
                                                 std::shared_ptr<features::routing::Dispatcher> dispatcher);
  // One UDP peer: each datagram goes to its destination through a session table.
  boost::asio::awaitable<Result<void>> HandleUDPPayload(common::Context ctx, transport::internet::ConnectionPtr conn,
                                                        std::shared_ptr<features::routing::Dispatcher> dispatcher);

  std::shared_ptr<const core::proxy::socks::ServerConfig> config_;
  std::shared_ptr<features::policy::Manager> policy_manager_;
};

// A server with the policy manager of the context's engine.
Result<std::shared_ptr<Server>> NewServer(const common::Context& ctx, const core::proxy::socks::ServerConfig& config);

}  // namespace zerran::proxy::socks
