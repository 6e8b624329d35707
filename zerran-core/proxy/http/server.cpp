/*
 * Runs the inbound side of an HTTP proxy connection as a loop over requests. Process makes one
 * MessageReader per connection and calls ReadRequest, which parses the header, checks credentials,
 * works out the destination and refuses loops. The result goes either to a tunnel, which ends the
 * loop, or to plain forwarding, which may lead to another round. The order inside ReadRequest
 * matters: credentials are checked before the destination is looked at, and the handshake deadline
 * is lifted before the request is handed on.
 */
#include "zerran-core/proxy/http/server.h"

#include <chrono>

#include <boost/beast/http/field.hpp>

#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/log/access.h"
#include "zerran-core/common/log/log.h"
#include "zerran-core/common/net/system.h"
#include "zerran-core/common/protocol/http/host.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/proxy/http/basic_auth.h"
#include "zerran-core/proxy/http/config.pb.h"
#include "zerran-core/proxy/http/errors.h"
#include "zerran-core/proxy/http/exchange.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::proxy::http {
namespace {

namespace pb = core::proxy::http;
using common::errors::Errc;

// Runs during static initialization, tying the config message type to NewServer.
const bool registered = common::RegisterConfig<pb::ServerConfig>(&NewServer);

// A client that went away or said nothing in time is ordinary; anything else deserves a warning.
Error ReadFailure(Error cause) {
  const bool quiet = common::errors::Is(cause, Errc::eof) || common::errors::Is(cause, Errc::read_timeout) ||
                     common::errors::Is(cause, std::make_error_code(std::errc::timed_out));
  auto err = NewError("failed to read http request").Base(std::move(cause));
  if (!quiet) err.AtWarning();
  return err;
}

// The view points into the parser's own fields, so it must not outlive the parser. An absent field
// and an empty one both give an empty view.
std::string_view Header(const RequestParser& parser, boost::beast::http::field f) {
  const auto& fields = parser.get();
  auto it = fields.find(f);
  return it == fields.end() ? std::string_view() : std::string_view(it->value());
}

}  // namespace

Server::Server(const pb::ServerConfig& config, std::shared_ptr<features::policy::Manager> policy_manager,
               std::weak_ptr<features::inbound::Manager> inbounds)
    : timeout_(config.timeout()),
      user_level_(config.user_level()),
      allow_transparent_(config.allow_transparent()),
      accounts_(config.accounts().begin(), config.accounts().end()),
      policy_manager_(std::move(policy_manager)),
      inbounds_(std::move(inbounds)) {}

// The connection's own socket is checked first, which works even without an inbound manager. The
// network test comes before the port comparison because a connection accepted on a UNIX socket has
// no port to compare.
bool Server::IsOwnListener(const common::net::Destination& dest, const transport::internet::Connection& conn) const {
  const auto local = conn.LocalAddr();
  if (local.network == common::net::Network::TCP && common::net::ReachesListener(dest, local.address, local.port)) {
    return true;
  }
  // Once the manager is gone the lock gives null and the answer is false, so only the check above
  // counts.
  auto inbounds = inbounds_.lock();
  return inbounds && inbounds->ListensOn(dest);
}

std::vector<common::net::Network> Server::Network() const {
  return {common::net::Network::TCP, common::net::Network::UNIX};
}

// Works on a local copy, so the override stays out of the manager's policy. With a configured
// timeout of 300, level 0 gets an idle timeout of 300 seconds and level 1 keeps its own; 0 means
// not configured.
features::policy::Session Server::Policy() const {
  auto p = policy_manager_->ForLevel(user_level_);
  if (timeout_ > 0 && user_level_ == 0) p.Timeouts.ConnectionIdle = std::chrono::seconds(timeout_);
  return p;
}

// Unparsable credentials, an unknown user and a wrong password all give nullopt, so the client
// gets the same 407 reply for each.
std::optional<std::string> Server::Authorize(std::string_view header_value) const {
  auto creds = ParseBasicAuth(header_value);
  if (!creds) return std::nullopt;
  auto it = accounts_.find(creds->username);
  if (it == accounts_.end() || it->second != creds->password) return std::nullopt;
  return std::move(creds->username);
}

boost::asio::awaitable<Result<void>> Server::Process(common::Context ctx, common::net::Network,
                                                     transport::internet::ConnectionPtr conn,
                                                     std::shared_ptr<features::routing::Dispatcher> dispatcher) {
  // Gives the session its configured level before any request is read. The email stays empty until
  // ReadRequest matches an account and replaces this user.
  if (auto inbound = common::session::InboundFromContext(ctx)) {
    inbound->user = std::make_shared<common::protocol::MemoryUser>(
        common::protocol::MemoryUser{.account = nullptr, .email = {}, .level = user_level_});
  }
  // Shared by all rounds of the loop: bytes of a following request may already be buffered behind
  // the current one, and a new reader per round would lose them.
  auto input = std::make_shared<MessageReader>(conn);
  for (;;) {
    auto request = co_await ReadRequest(ctx, conn, input, dispatcher);
    if (!request) co_return unexpected(std::move(request.error()));
    // The 407 reply has already been written, so the connection ends without an error.
    if (!*request) co_return Result<void>{};
    if ((*request)->connect) {
      // The tunnel carries raw bytes from here on: the parsed request is not needed any more.
      (*request)->parser.reset();
      co_return co_await HandleConnect(std::move((*request)->ex));
    }
    auto forwarded = co_await HandlePlain(std::move((*request)->ex), std::move((*request)->parser),
                                          std::move((*request)->target), allow_transparent_);
    if (!forwarded) co_return unexpected(std::move(forwarded.error()));
    // Another round needs both sides to agree: forwarding must report the connection reusable and
    // the client must have asked for keep-alive. The flag is a plain bool, still valid after the
    // moves above.
    if (*forwarded != Forwarded::kKeepAlive || !(*request)->keep_alive) co_return Result<void>{};
  }
}

boost::asio::awaitable<Result<std::optional<Request>>> Server::ReadRequest(
    const common::Context& ctx, const transport::internet::ConnectionPtr& conn,
    const std::shared_ptr<MessageReader>& input, const std::shared_ptr<features::routing::Dispatcher>& dispatcher) const {
  const auto id = common::session::ExportIDToError(ctx);
  auto policy = Policy();
  // Set anew for each request, so on a kept-alive connection the wait for the next header is
  // bounded by the handshake timeout too. A failure to set it is only logged.
  if (auto r = conn->SetReadDeadline(std::chrono::steady_clock::now() + policy.Timeouts.Handshake); !r) {
    NewError("failed to set read deadline").Base(std::move(r.error())).WriteToLog(id);
  }
  std::shared_ptr<RequestParser> parser = NewParser<RequestParser>();
  if (auto r = co_await input->ReadHeader(*parser); !r) co_return unexpected(ReadFailure(std::move(r.error())));
  const auto& request = parser->get();
  // Method and URL are copied because the parser that owns their text is moved into the result
  // below.
  const std::string method(request.method_string());
  const std::string url(request.target());
  auto target = ParseRequestTarget(method, url);
  if (!target) co_return unexpected(ReadFailure(std::move(target.error())));

  if (!accounts_.empty()) {
    auto user = Authorize(Header(*parser, boost::beast::http::field::proxy_authorization));
    if (!user) {
      auto w = co_await common::buf::WriteAllBytes(
          *conn, {reinterpret_cast<const std::uint8_t*>(kAuthRequired.data()), kAuthRequired.size()});
      if (!w) co_return unexpected(std::move(w.error()));
      co_return std::nullopt;
    }
    // Replaces the anonymous user set by Process, so what follows sees the account's name.
    if (auto inbound = common::session::InboundFromContext(ctx)) {
      inbound->user = std::make_shared<common::protocol::MemoryUser>(
          common::protocol::MemoryUser{.account = nullptr, .email = std::move(*user), .level = user_level_});
    }
  }

  // The URL's host wins over the Host header, as for any proxy request in absolute form.
  const std::string host = target->host.empty() ? std::string(Header(*parser, boost::beast::http::field::host))
                                                : target->host;
  // A password in the URL stays out of the logs.
  const std::string logged_url = common::protocol::http::WithoutUserInfo(url);
  NewError.Info(id, "request to Method [", method, "] Host [", host, "] with URL [", logged_url, "]");
  // Without this the handshake deadline would still run while a body is forwarded or a tunnel is
  // open, and cut them off.
  if (auto r = conn->SetReadDeadline(std::nullopt); !r) {
    NewError("failed to clear read deadline").Base(std::move(r.error())).WriteToLog(id);
  }

  // Used when the host names no port. A CONNECT target has no scheme, so "example.com" alone would
  // get port 80.
  const common::net::Port default_port = common::strings::EqualFold(target->scheme, "https") ? 443 : 80;
  auto dest = common::protocol::http::ParseHost(host, default_port);
  if (!dest) co_return unexpected(NewError("malformed proxy host: ", host).AtWarning().Base(std::move(dest.error())));
  // Forwarding to itself, the engine would serve the request again, without end.
  if (IsOwnListener(*dest, *conn)) {
    co_return unexpected(
        NewError("refused a forwarding loop: ", dest->NetAddr(), " is a listening address of this engine").AtWarning());
  }

  auto request_ctx = common::log::ContextWithAccepted(ctx, conn->RemoteAddr().NetAddr(), logged_url);
  const bool connect = common::strings::EqualFold(method, "CONNECT");
  // Reuse is opt-in through Proxy-Connection: " Keep-Alive " counts after trimming and case
  // folding, while a missing header means one request per connection. A CONNECT is excluded
  // because its connection turns into a tunnel.
  const bool keep_alive =
      !connect &&
      common::strings::EqualFold(common::strings::TrimSpace(Header(*parser, boost::beast::http::field::proxy_connection)),
                                 "keep-alive");
  // The exchange shares ownership of connection, reader and dispatcher, so it does not depend on
  // this coroutine's frame, which is gone once the result is returned.
  co_return Request{.ex = {.ctx = std::move(request_ctx),
                           .conn = conn,
                           .input = input,
                           .dispatcher = dispatcher,
                           .dest = *dest,
                           .policy = std::move(policy)},
                    .connect = connect,
                    .keep_alive = keep_alive,
                    .parser = std::move(parser),
                    .target = std::move(*target)};
}

// A missing policy manager is an error, since Policy dereferences it for each request. A missing
// inbound manager is accepted and becomes an empty weak pointer.
Result<std::shared_ptr<Server>> NewServer(const common::Context& ctx, const pb::ServerConfig& config) {
  auto manager = core::MustFromContext(ctx).GetFeature<features::policy::Manager>();
  if (!manager) return unexpected(NewError("no policy manager in the engine"));
  // Absent in an engine without inbounds, where only the connection's own socket is known.
  auto inbounds = core::MustFromContext(ctx).GetFeature<features::inbound::Manager>();
  return std::make_shared<Server>(config, std::move(manager), inbounds);
}

}  // namespace zerran::proxy::http
