/*
 * Takes an accepted connection through the SOCKS handshake and then relays it or, for a UDP
 * association, holds it open. Process tags the session with a user and splits by network;
 * ProcessTCP applies the policy's deadline, runs ServerSession and hands the request to Transport,
 * which dispatches the destination and relays. One BufferedReader serves both handshake and relay,
 * so bytes the client sent early are not lost between them. What belongs to one connection travels
 * in ctx and the arguments, not in the Server.
 */
#include "zerran-core/proxy/socks/server.h"

#include <chrono>


#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/common/log/access.h"
#include "zerran-core/common/log/log.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/proxy/socks/config.pb.h"
#include "zerran-core/proxy/socks/errors.h"
#include "zerran-core/proxy/socks/handshake.h"
#include "zerran-core/proxy/target.h"

namespace zerran::proxy::socks {
namespace {

namespace buf = common::buf;
namespace net = common::net;
namespace pb = core::proxy::socks;

// The bool exists only so that the registration call runs during static initialization.
const bool registered = common::RegisterConfig<pb::ServerConfig>(&NewServer);

// account stays null: passwords are checked against the config in the handshake, so no credentials
// are carried here.
std::shared_ptr<common::protocol::MemoryUser> UserOfLevel(std::uint32_t level, std::string email) {
  return std::make_shared<common::protocol::MemoryUser>(
      common::protocol::MemoryUser{.account = nullptr, .email = std::move(email), .level = level});
}

void RecordRejected(const net::Destination& source, const Error& err) {
  auto access = std::make_shared<common::log::AccessMessage>();
  access->from = source.String();
  access->to = "";
  access->status = common::log::kRejected;
  access->reason = err.Text();
  common::log::Record(std::move(access));
}

}  // namespace

// Copies the config into shared ownership, since each ServerSession holds a reference to it and
// the caller's object need not stay alive.
Server::Server(const pb::ServerConfig& config, std::shared_ptr<features::policy::Manager> policy_manager)
    : config_(std::make_shared<const pb::ServerConfig>(config)), policy_manager_(std::move(policy_manager)) {}

std::vector<net::Network> Server::Network() const {
  // Handshake5 refuses UDP associate by the same setting, so the two stay in step.
  if (config_->udp_enabled()) return {net::Network::TCP, net::Network::UDP};
  return {net::Network::TCP};
}

features::policy::Session Server::Policy() const {
  auto p = policy_manager_->ForLevel(config_->user_level());
  // A positive timeout logs the notice on each call but takes effect only at level 0: 300 there
  // makes the idle time 300 seconds, while at level 1 the policy's own value stays.
  if (config_->timeout() > 0) {
    NewError("You are using a deprecated feature: Socks timeout. Please update your config file with latest "
             "configuration format, or update your client software.")
        .AtInfo()
        .WriteToLog();
    if (config_->user_level() == 0) p.Timeouts.ConnectionIdle = std::chrono::seconds(config_->timeout());
  }
  return p;
}

boost::asio::awaitable<Result<void>> Server::Process(common::Context ctx, net::Network network,
                                                     transport::internet::ConnectionPtr conn,
                                                     std::shared_ptr<features::routing::Dispatcher> dispatcher) {
  // Set before the handshake, so a client that gives no name still has a user with the configured
  // level; ProcessTCP replaces it once a name is known.
  if (auto inbound = common::session::InboundFromContext(ctx)) inbound->user = UserOfLevel(config_->user_level(), {});
  switch (network) {
    case net::Network::TCP: co_return co_await ProcessTCP(std::move(ctx), std::move(conn), std::move(dispatcher));
    case net::Network::UDP:
      co_return co_await HandleUDPPayload(std::move(ctx), std::move(conn), std::move(dispatcher));
    default: co_return unexpected(NewError("unknown network: ", network));
  }
}

boost::asio::awaitable<Result<void>> Server::ProcessTCP(common::Context ctx, transport::internet::ConnectionPtr conn,
                                                        std::shared_ptr<features::routing::Dispatcher> dispatcher) {
  const auto id = common::session::ExportIDToError(ctx);
  const auto policy = Policy();
  // One deadline for the whole handshake, so a client that trickles bytes cannot stretch it. A
  // failure to set it is logged and the connection goes on.
  if (auto r = conn->SetReadDeadline(std::chrono::steady_clock::now() + policy.Timeouts.Handshake); !r) {
    NewError("failed to set deadline").Base(std::move(r.error())).WriteToLog(id);
  }

  auto inbound = common::session::InboundFromContext(ctx);
  // Must come before the session is built, which takes the gateway's address and port for its
  // replies.
  if (!inbound || !inbound->gateway.IsValid()) co_return unexpected(NewError("inbound gateway not specified"));
  const net::Destination source = inbound->source;
  const ServerSession session(config_, inbound->gateway.address, inbound->gateway.port, source.address);

  // Buffered, so that what the client sends right behind its request stays for the tunnel.
  auto reader = std::make_shared<buf::BufferedReader>(buf::NewReader(conn));
  auto request = co_await session.Handshake(*reader, *conn);
  if (!request) {
    // Recorded first, because the return below moves the error out of request.
    if (source.IsValid()) RecordRejected(source, request.error());
    co_return unexpected(NewError("failed to read request").Base(std::move(request.error())));
  }
  if (!request->user.email.empty()) inbound->user = UserOfLevel(config_->user_level(), request->user.email);
  // Without this the handshake's deadline would still apply to reads in the tunnel or the UDP
  // association.
  if (auto r = conn->SetReadDeadline(std::nullopt); !r) {
    NewError("failed to clear deadline").Base(std::move(r.error())).WriteToLog(id);
  }

  if (request->command == common::protocol::RequestCommand::UDP) {
    // The association lives as long as this connection; its datagrams come through the UDP
    // worker on their own.
    std::shared_ptr<buf::Reader> from = reader;
    auto discard = buf::Discard();
    // Reads and drops whatever arrives until the client closes or the copy fails, which keeps this
    // coroutine, and so the association, waiting.
    co_return co_await buf::Copy(std::move(from), std::move(discard));
  }

  const auto dest = request->Destination();
  NewError.Info(id, "TCP Connect request to ", dest);
  if (source.IsValid()) ctx = common::log::ContextWithAccepted(ctx, source, dest);
  co_return co_await Transport(std::move(ctx), dest, policy, std::move(reader), std::move(conn), std::move(dispatcher));
}

boost::asio::awaitable<Result<void>> Server::Transport(common::Context ctx, net::Destination dest,
                                                       features::policy::Session policy,
                                                       std::shared_ptr<buf::BufferedReader> reader,
                                                       transport::internet::ConnectionPtr conn,
                                                       std::shared_ptr<features::routing::Dispatcher> dispatcher) {
  // Must come before the dispatch, which is given this ctx.
  ctx = features::policy::ContextWithBufferPolicy(ctx, policy.Buffer);
  // A plain stream: the outbound may give its connection back rather than relay the link.
  auto target = co_await DispatchTarget(*dispatcher, ctx, dest);
  if (!target) co_return unexpected(std::move(target.error()));
  // Named, then moved: a temporary beside co_await is not safe with our compiler.
  ClientStream client{.reader = std::move(reader), .writer = buf::NewWriter(conn), .early = {}};
  // early stays empty above because reader still holds any leftover bytes itself. The two texts
  // tell the directions apart when one fails.
  const StreamFailures failures{.request = "failed to transport all TCP request",
                                .response = "failed to transport all TCP response"};
  co_return co_await RelayToTarget(NewError, policy.Timeouts, std::move(ctx), std::move(*target), std::move(client),
                                   failures);
}

Result<std::shared_ptr<Server>> NewServer(const common::Context& ctx, const pb::ServerConfig& config) {
  auto manager = core::MustFromContext(ctx).GetFeature<features::policy::Manager>();
  // Refused at creation, so Policy can use policy_manager_ without a null check.
  if (!manager) return unexpected(NewError("no policy manager in the engine"));
  return std::make_shared<Server>(config, std::move(manager));
}

}  // namespace zerran::proxy::socks
