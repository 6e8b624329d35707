#pragma once
// The HTTP proxy inbound: reads HTTP/1.x proxy requests from an accepted connection, checks basic
// proxy credentials when accounts are configured, and either opens a tunnel (CONNECT) or forwards
// plain requests one after another on a kept-alive connection, each through the dispatcher.
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/features/inbound/inbound.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/proxy/proxy.h"

namespace zerran::core::proxy::http {
class ServerConfig;
}

namespace zerran::proxy::http {

// The reply to an accepted CONNECT.
inline constexpr std::string_view kConnectOK = "HTTP/1.1 200 Connection established\r\n\r\n";
static_assert(kConnectOK.size() == 39);
// The reply to missing or wrong credentials.
inline constexpr std::string_view kAuthRequired =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n\r\n";
static_assert(kAuthRequired.size() == 87);

class MessageReader;
struct Request;

class Server final : public proxy::Inbound {
 public:
  // `inbounds`, when given, tells the engine's own listeners, to which no request is forwarded.
  Server(const core::proxy::http::ServerConfig& config, std::shared_ptr<features::policy::Manager> policy_manager,
         std::weak_ptr<features::inbound::Manager> inbounds = {});

  // TCP and UNIX.
  std::vector<common::net::Network> Network() const override;

  // Serves requests until the connection ends; the caller closes the connection afterwards.
  boost::asio::awaitable<Result<void>> Process(common::Context ctx, common::net::Network network,
                                               transport::internet::ConnectionPtr conn,
                                               std::shared_ptr<features::routing::Dispatcher> dispatcher) override;

  // The user level's session policy; a configured timeout replaces the idle timeout at level 0.
  features::policy::Session Policy() const;

 private:
  // Reads and checks the next request; nullopt once it was answered here (credentials asked for).
  // Its own coroutine, so that nothing it needs stays in the frame that waits while a tunnel runs.
  boost::asio::awaitable<Result<std::optional<Request>>> ReadRequest(
      const common::Context& ctx, const transport::internet::ConnectionPtr& conn,
      const std::shared_ptr<MessageReader>& input, const std::shared_ptr<features::routing::Dispatcher>& dispatcher) const;
  // Whether the "Proxy-Authorization" value names a configured account; its user name when so.
  std::optional<std::string> Authorize(std::string_view header_value) const;
  // Whether a connection to `dest` would come back to this engine: to the socket this request
  // came in on or to any other listener of the engine.
  bool IsOwnListener(const common::net::Destination& dest, const transport::internet::Connection& conn) const;

  std::uint32_t timeout_ = 0;
  std::uint32_t user_level_ = 0;
  bool allow_transparent_ = false;
  std::map<std::string, std::string, std::less<>> accounts_;  // user name -> password
  std::shared_ptr<features::policy::Manager> policy_manager_;
  // Weak: the manager holds the handler that holds this server.
  std::weak_ptr<features::inbound::Manager> inbounds_;
};

// A server with the policy manager of the context's engine.
Result<std::shared_ptr<Server>> NewServer(const common::Context& ctx, const core::proxy::http::ServerConfig& config);

}  // namespace zerran::proxy::http
