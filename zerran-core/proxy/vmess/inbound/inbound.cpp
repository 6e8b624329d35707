/*
 * Serves VMess connections from header to relay. Process has a ServerSession decode the request,
 * picks the destination and the user's policy, prepares the response header and both body codecs,
 * and then passes the client stream and the dispatched target to RelayToTarget. Create fills the
 * user table that the sessions share, while New also connects the handler to the engine's policy
 * manager.
 */
#include "zerran-core/proxy/vmess/inbound/inbound.h"

#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/buffered_writer.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/common/log/access.h"
#include "zerran-core/common/log/log.h"
#include "zerran-core/common/mux/destination.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/proxy/target.h"
#include "zerran-core/proxy/vmess/encoding/header_first_writer.h"
#include "zerran-core/proxy/vmess/encoding/server.h"
#include "zerran-core/proxy/vmess/inbound/config.pb.h"
#include "zerran-core/proxy/vmess/inbound/errors.h"

namespace zerran::proxy::vmess::inbound {
namespace {

namespace asio = boost::asio;
namespace buf = common::buf;
namespace protocol = common::protocol;
namespace pb = core::proxy::vmess::inbound;
using encoding::ServerSession;

// Initialised at program start for its side effect: it ties the config type to New, so a handler
// can be made from a config alone.
const bool registered = common::RegisterConfig<pb::Config>(&New);

// The target stays empty, since a request whose header was not accepted has no destination to log.
void RecordRejected(const std::string& from, const Error& err) {
  auto access = std::make_shared<common::log::AccessMessage>();
  access->from = from;
  access->to = "";
  access->status = common::log::kRejected;
  access->reason = err.Text();
  common::log::Record(std::move(access));
}

}  // namespace

Result<std::shared_ptr<Handler>> Handler::Create(const pb::Config& config,
                                                 std::shared_ptr<features::policy::Manager> policy_manager,
                                                 std::shared_ptr<encoding::UserValidator> validator) {
  auto h = std::make_shared<Handler>();
  // The default argument in the declaration is evaluated at each call, so handlers created without
  // a validator do not share a user table.
  h->validator_ = std::move(validator);
  h->policy_manager_ = std::move(policy_manager);
  // The first user that cannot be converted or added ends the creation, and the partly filled
  // handler is discarded.
  for (const auto& record : config.user()) {
    auto user = protocol::ToMemoryUser(record);
    if (!user) return unexpected(NewError("failed to add user").Base(std::move(user.error())));
    if (auto r = h->validator_->Add(std::move(*user)); !r) {
      return unexpected(NewError("failed to add user").Base(std::move(r.error())));
    }
  }
  return h;
}

std::vector<common::net::Network> Handler::Network() const {
  return {common::net::Network::TCP, common::net::Network::UNIX};
}

// Without a policy manager, as before New's callback has run, each level gets the default session
// policy.
features::policy::Session Handler::Policy(std::uint32_t level) const {
  return policy_manager_ ? policy_manager_->ForLevel(level) : features::policy::SessionDefault();
}

asio::awaitable<Result<void>> Handler::Process(common::Context ctx, common::net::Network,
                                               transport::internet::ConnectionPtr conn,
                                               std::shared_ptr<features::routing::Dispatcher> dispatcher) {
  const auto id = common::session::ExportIDToError(ctx);
  const std::string from = conn->RemoteAddr().NetAddr();

  // The user, hence the level, is unknown until the header is read: the handshake limit is level 0's.
  if (auto r = conn->SetReadDeadline(std::chrono::steady_clock::now() + Policy(0).Timeouts.Handshake); !r) {
    // A failure here is only logged and the request is still handled.
    NewError("unable to set read deadline").Base(std::move(r.error())).AtWarning().WriteToLog(id);
  }
  // This one reader serves the header, the drain and the request body. It may already hold bytes
  // past the header, which a second reader on the connection would miss.
  auto reader = std::make_shared<buf::BufferedReader>(buf::NewReader(conn));
  auto session = std::make_shared<ServerSession>(validator_);

  auto header = co_await session->DecodeRequestHeader(reader);
  if (!header) {
    Error err = NewError("invalid request from ", from).Base(std::move(header.error()));
    if (session->ShouldDrain()) {
      // Still under the handshake limit, so a peer that sends nothing more cannot hold us.
      auto drained = co_await session->DrainConnection(*reader);
      // The drain result becomes the outermost error and the decoding failure stays beneath it as
      // the cause, so the log shows both.
      err = drained ? NewError("drained connection").Base(std::move(err))
                    : NewError("unable to drain connection: ", drained.error().Text()).Base(std::move(err));
    }
    RecordRejected(from, err);
    co_return unexpected(std::move(err));
  }
  // The handshake is over; from here on the timeouts of the user's policy, handed to the relay,
  // take the place of this limit.
  if (auto r = conn->SetReadDeadline(std::nullopt); !r) {
    NewError("unable to clear read deadline").Base(std::move(r.error())).AtWarning().WriteToLog(id);
  }
  // A reference into header, which lives in this coroutine's frame until Process ends.
  const auto& user = header->user;
  // A mux request names no target: its sessions carry their own, and the dispatcher front splits
  // the stream for them.
  const auto dest = header->command == protocol::RequestCommand::Mux
                        ? common::net::TCPDestination(common::net::DomainAddress(std::string(common::mux::kMuxCoolAddress)), 0)
                        : header->Destination();

  // The user is copied into the inbound record of the context, which makes it visible to whatever
  // receives ctx later.
  if (auto inbound = common::session::InboundFromContext(ctx)) {
    inbound->user = std::make_shared<protocol::MemoryUser>(user);
  }
  ctx = common::log::ContextWithAccepted(ctx, from, dest, user.email);
  NewError.Info(id, "received request for ", dest);

  // Looked up again, now with the level of the user found, which may differ from the level 0 used
  // for the handshake.
  auto policy = Policy(user.level);
  ctx = features::policy::ContextWithBufferPolicy(ctx, policy.Buffer);
  // Built before the dispatch, so a request whose body cannot be decoded never opens a target.
  auto request_body = session->DecodeRequestBody(*header, reader);
  if (!request_body) co_return unexpected(std::move(request_body.error()));
  // The response header waits in the buffered writer for the first response payload, so that both
  // leave in one write.
  auto buffered = std::make_shared<buf::BufferedWriter>(buf::NewWriter(conn));
  const protocol::ResponseHeader response_header;
  // Has to precede EncodeResponseBody: with the legacy security that call needs the stream created
  // here and fails without it.
  if (auto r = co_await session->EncodeResponseHeader(response_header, buffered); !r) {
    co_return unexpected(NewError("failed to write response header").Base(std::move(r.error())));
  }
  auto response_body = session->EncodeResponseBody(*header, buffered);
  if (!response_body) co_return unexpected(std::move(response_body.error()));
  // A plain stream may go straight to the outbound's connection; mux and datagram requests may not.
  auto target = co_await DispatchTarget(*dispatcher, ctx, dest, header->command == protocol::RequestCommand::TCP);
  if (!target) {
    co_return unexpected(NewError("failed to dispatch request to ", dest.String()).Base(std::move(target.error())));
  }
  // The executor is fetched on its own: temporaries beside a co_await are not safe with our compiler.
  auto executor = co_await asio::this_coro::executor;
  // The body writer was built over the same buffered writer, so the waiting header precedes the
  // payload. If no payload comes, the wait is bounded by kFirstPayloadWait, 100 ms.
  auto to_client = encoding::HeaderFirstWriter::New(
      ctx, executor,
      {.conn = conn, .buffered = std::move(buffered), .body = std::move(*response_body), .marks_end = encoding::MarksEnd(*header)},
      kFirstPayloadWait);

  // The client's stream is the two body codecs. Named, then moved: a temporary beside co_await is
  // not safe with our compiler.
  ClientStream client{.reader = std::move(*request_body), .writer = std::move(to_client), .early = {}};
  // Separate texts for the two directions let a relay error tell which side of the transfer broke.
  const StreamFailures failures{.request = "failed to transfer request", .response = "failed to transfer response"};
  co_return co_await RelayToTarget(NewError, policy.Timeouts, std::move(ctx), std::move(*target), std::move(client),
                                   failures);
}

// The handler starts without a policy manager and receives it through the callback once the engine
// can supply the feature.
Result<std::shared_ptr<Handler>> New(const common::Context& ctx, const pb::Config& config) {
  auto h = Handler::Create(config, nullptr);
  if (!h) return h;
  // The callback holds the handler weakly, so a pending request for the feature does not keep it
  // alive; if the handler is gone by then, the callback does nothing.
  auto r = core::RequireFeatures(ctx, [weak = std::weak_ptr<Handler>(*h)](std::shared_ptr<features::policy::Manager> pm) {
    if (auto self = weak.lock()) self->SetPolicyManager(std::move(pm));
  });
  if (!r) return unexpected(std::move(r.error()));
  return h;
}

}  // namespace zerran::proxy::vmess::inbound
