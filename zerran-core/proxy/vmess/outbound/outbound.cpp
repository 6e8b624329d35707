/*
 * Turns one link into a VMess exchange with a server. Process dials, encodes the request through a
 * ClientSession, and builds a writer and a ResponseReader over the same connection; both ends then
 * go either to the inbound or to a Relay. The response header is decoded only when the first read
 * arrives. The server list is the state that links share: Create fills it, DialWithRetry picks
 * from it through the picker, and a switch-account command met by ResponseReader adds to it for
 * later dials.
 */
#include "zerran-core/proxy/vmess/outbound/outbound.h"

#include <cstdlib>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/buffered_writer.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/retry/retry.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/uuid/uuid.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/proxy/relay.h"
#include "zerran-core/proxy/vmess/account.h"
#include "zerran-core/proxy/vmess/encoding/client.h"
#include "zerran-core/proxy/vmess/encoding/drain.h"
#include "zerran-core/proxy/vmess/encoding/header_first_writer.h"
#include "zerran-core/proxy/vmess/outbound/config.pb.h"
#include "zerran-core/proxy/vmess/outbound/errors.h"
#include "zerran-core/transport/internet/handover.h"

namespace zerran::proxy::vmess::outbound {
namespace {

namespace asio = boost::asio;
namespace buf = common::buf;
namespace errors = common::errors;
namespace protocol = common::protocol;
namespace pb = core::proxy::vmess::outbound;

// Initializing this constant does the registration, which ties the configuration type to New.
const bool registered = common::RegisterConfig<pb::Config>(&New);

// The same failure, with an end of the stream at its root made an unexpected one: a connection
// that ends before its response header is complete has failed, and the relay must not take that
// for the end of the answer.
Error EndedInsideHeader(const Error& err) {
  // Recurses to the innermost cause and tests only that one. A wrapping B wrapping EOF comes back
  // as A wrapping B wrapping unexpected_eof, while any other root cause comes back as it was.
  if (err.Inner() == nullptr) return buf::IsEOF(err) ? errors::Sentinel(errors::Errc::unexpected_eof) : err;
  // err is const and belongs to the caller, so the new cause is set on a copy that keeps the outer
  // message.
  Error outer = err;
  outer.Base(EndedInsideHeader(*err.Inner()));
  return outer;
}

// The response's end of the connection: the first read takes the response header (and carries
// out the command it brings); the body codec reads from then on.
class ResponseReader final : public buf::Reader {
 public:
  ResponseReader(std::shared_ptr<encoding::ClientSession> session, protocol::RequestHeader header,
                 std::shared_ptr<buf::BufferedReader> conn, std::shared_ptr<Handler> handler,
                 common::net::Destination server)
      : session_(std::move(session)),
        header_(std::move(header)),
        conn_(std::move(conn)),
        handler_(std::move(handler)),
        server_(std::move(server)) {}

  buf::Task<Result<buf::MultiBuffer>> ReadMultiBuffer() override {
    // An empty body_ means that the response header has not been taken yet; once it is set, reads
    // go straight to the codec.
    if (!body_) {
      if (auto opened = co_await Open(); !opened) co_return unexpected(std::move(opened.error()));
    }
    co_return co_await body_->ReadMultiBuffer();
  }

 private:
  buf::Task<Result<void>> Open() {
    // Decoding here instead of in Process lets Process hand out both ends without waiting for the
    // server to answer.
    auto response = co_await session_->DecodeResponseHeader(conn_);
    if (!response) co_return unexpected(NewError("failed to read header").Base(EndedInsideHeader(response.error())));
    // The command affects later picks from the server list; this connection carries on with its
    // own account.
    if (response->command) handler_->HandleSwitchAccount(*response->command, server_);
    // The body must be read through the same conn_ as the header, because bytes already buffered
    // past the header belong to the body.
    auto made = session_->DecodeResponseBody(header_, conn_);
    if (!made) co_return unexpected(std::move(made.error()));
    body_ = std::move(*made);
    // Released only once body_ is set: from then on Open does not run again, so nothing touches
    // these pointers.
    session_.reset();
    handler_.reset();
    co_return Result<void>{};
  }

  std::shared_ptr<encoding::ClientSession> session_;
  // The header of the request, not of the response; the body decoder is made from it.
  protocol::RequestHeader header_;
  std::shared_ptr<buf::BufferedReader> conn_;
  // Keeps the handler alive until the response header has been read, since its command is carried
  // out there.
  std::shared_ptr<Handler> handler_;
  common::net::Destination server_;
  std::shared_ptr<buf::Reader> body_;
};

}  // namespace

Result<std::shared_ptr<Handler>> Handler::Create(const pb::Config& config,
                                                 std::shared_ptr<features::policy::Manager> policy_manager,
                                                 Switches switches) {
  // Held by a shared_ptr from the start, which shared_from_this in Process depends on.
  auto h = std::make_shared<Handler>();
  // An empty receiver list passes here and shows up only when dialing, as "no server configured".
  // One bad endpoint fails the whole call, and the partly filled handler is dropped.
  for (const auto& endpoint : config.receiver()) {
    auto spec = protocol::NewServerSpecFromPB(endpoint);
    if (!spec) return unexpected(NewError("failed to parse server spec").Base(std::move(spec.error())));
    h->server_list_->AddServer(std::move(*spec));
  }
  h->policy_manager_ = std::move(policy_manager);
  h->switches_ = switches;
  return h;
}

asio::awaitable<Result<Handler::Dialed>> Handler::DialWithRetry(const common::Context& ctx,
                                                               transport::internet::Dialer& dialer) {
  // The pick is inside the attempt, so a retry may go to another server. With five attempts and a
  // 200 ms step, the waits after the first four failures are 0, 200, 400 and 600 ms. Capturing by
  // reference works because this coroutine awaits the retries to their end.
  auto attempt = [&]() -> asio::awaitable<Result<Dialed>> {
    auto server = server_picker_->PickServer();
    if (!server) co_return unexpected(NewError("no server configured"));
    auto conn = co_await dialer.Dial(ctx, server->Destination());
    if (!conn) co_return unexpected(std::move(conn.error()));
    // The server travels with its connection because Process takes the user and the address from
    // the one actually reached.
    co_return Dialed{std::move(server), std::move(*conn)};
  };
  // Named, then moved: a temporary beside co_await is not safe with our compiler.
  co_return co_await common::retry::ExponentialBackoff(kDialAttempts, kDialDelayStep, std::move(attempt));
}

asio::awaitable<Result<void>> Handler::Process(common::Context ctx, transport::Link link,
                                               std::shared_ptr<transport::internet::Dialer> dialer) {
  const auto id = common::session::ExportIDToError(ctx);
  auto dialed = co_await DialWithRetry(ctx, *dialer);
  if (!dialed) {
    co_return unexpected(
        NewError("failed to find an available destination").AtWarning().Base(std::move(dialed.error())));
  }
  // Whatever way Process leaves, the connection is closed, unless it was given back.
  transport::internet::CloseOnExit teardown{dialed->conn};

  auto outbound = common::session::OutboundFromContext(ctx);
  if (!outbound || !outbound->target.IsValid()) co_return unexpected(NewError("target not specified").AtError());
  const auto target = outbound->target;
  const auto server_dest = dialed->server->Destination();
  NewError.Info(id, "tunneling request to ", target, " via ", server_dest);

  auto user = dialed->server->PickUser();
  if (!user) co_return unexpected(NewError("no user configured for ", server_dest.String()).AtError());
  auto header = NewRequestHeader(target, *user, switches_);
  if (!header) co_return unexpected(std::move(header.error()));
  // The reference cast cannot throw here: NewRequestHeader has already refused a user whose
  // account is not a MemoryAccount.
  const auto& account = dynamic_cast<const MemoryAccount&>(*header->user.account);

  auto session = std::make_shared<encoding::ClientSession>(UseAEADHeader(header->user, switches_),
                                                           protocol::DefaultIDHash,
                                                           encoding::BehaviorSeed(account.id.Bytes()));
  // The manager is null until SetPolicyManager has run, and links served before that get the
  // default timeouts.
  const auto policy = policy_manager_ ? policy_manager_->ForLevel(user->level) : features::policy::SessionDefault();

  // The header waits in the buffered writer for the first payload.
  auto buffered = std::make_shared<buf::BufferedWriter>(buf::NewWriter(dialed->conn));
  if (auto r = co_await session->EncodeRequestHeader(*header, *buffered); !r) {
    co_return unexpected(NewError("failed to encode request").AtWarning().Base(std::move(r.error())));
  }
  // The body codec writes into the same buffered writer that already holds the header, which keeps
  // the header ahead of the first chunk.
  auto body = session->EncodeRequestBody(*header, buffered);
  if (!body) co_return unexpected(std::move(body.error()));
  // The executor is fetched on its own: temporaries beside a co_await are not safe with our compiler.
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<buf::Writer> to_server = encoding::HeaderFirstWriter::New(
      ctx, executor, {.conn = dialed->conn, .buffered = std::move(buffered), .body = std::move(*body), .marks_end = encoding::MarksEnd(*header)},
      kFirstPayloadWait);
  // The reader takes over the session, which Process needs no more, and a share of the handler for
  // the switch-account command.
  std::shared_ptr<buf::Reader> from_server = std::make_shared<ResponseReader>(
      std::move(session), *header, std::make_shared<buf::BufferedReader>(buf::NewDialedReader(dialed->conn)),
      shared_from_this(), server_dest);

  // A plain stream goes back to an inbound that asked for it, with the codec's two ends: it joins
  // its client and this connection in one relay.
  if (target.network == common::net::Network::TCP) {
    auto handover = transport::internet::HandoverFromContext(ctx);
    // Give gets copies of both ends, so when it declines, the relay below can still use them.
    if (handover && handover->Give(link, {.conn = dialed->conn,
                                          .timeouts = policy.Timeouts,
                                          .reader = from_server,
                                          .writer = to_server})) {
      NewError.Debug(id, "connection to ", server_dest, " given back to the inbound");
      // The inbound uses the connection from here on; without this, the guard would close it as
      // Process returns.
      teardown.conn = nullptr;
      co_return Result<void>{};
    }
  }

  Relay relay(NewError, policy.Timeouts, executor, ctx);
  // The end of the request must not close the server side, as the answer may still be on its way.
  // The end of the response does close the link's writer.
  auto request = relay.Request({.from = link.reader, .to = std::move(to_server), .close_when_done = false});
  auto response = relay.Response({.from = std::move(from_server), .to = link.writer, .close_when_done = true});
  co_return co_await relay.Run(std::move(request), std::move(response));
}

// Builds a configuration record from the command and converts it with AsAccount, so that a
// switched account has the same form as a configured one.
void Handler::HandleSwitchAccount(const protocol::CommandSwitchAccount& command, const common::net::Destination& server) {
  Account record;
  record.set_id(common::uuid::UUID(command.id).String());
  record.set_alter_id(command.alter_ids);
  record.mutable_security_settings()->set_type(::zerran::core::common::protocol::LEGACY);
  auto account = AsAccount(record);
  if (!account) {
    // Sixteen bytes always make a UUID text, so this is a broken invariant.
    NewError("failed to convert the switched account").Base(std::move(account.error())).AtError().WriteToLog();
    std::abort();
  }
  protocol::MemoryUser user{.account = std::move(*account), .email = {}, .level = command.level};
  // Only the host falls back to the current server; the port comes from the command in either
  // case.
  const auto host = command.host.Absent() ? server.address : command.host;
  std::vector<protocol::MemoryUser> users;
  users.push_back(std::move(user));
  // The validity counts from now: a command with valid_min 5 handled at 12:00 gives a server that
  // is valid until 12:05. The server in use is not removed.
  server_list_->AddServer(std::make_shared<protocol::ServerSpec>(
      common::net::TCPDestination(host, command.port),
      protocol::BeforeTime(std::chrono::system_clock::now() + std::chrono::minutes(command.valid_min)),
      std::move(users)));
}

Result<std::shared_ptr<Handler>> New(const common::Context& ctx, const pb::Config& config) {
  auto h = Handler::Create(config, nullptr);
  if (!h) return h;
  // The callback holds the handler weakly, so a pending request for the feature does not keep it
  // alive; if the handler is gone by then, the manager is dropped.
  auto r = core::RequireFeatures(ctx, [weak = std::weak_ptr<Handler>(*h)](std::shared_ptr<features::policy::Manager> pm) {
    if (auto self = weak.lock()) self->SetPolicyManager(std::move(pm));
  });
  if (!r) return unexpected(std::move(r.error()));
  return h;
}

}  // namespace zerran::proxy::vmess::outbound
