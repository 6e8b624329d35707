#include "zerran-core/proxy/vmess/inbound/inbound.h"

#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/buffered_writer.h"
#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/common/log/access.h"
#include "zerran-core/common/log/log.h"
#include "zerran-core/common/mux/destination.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/signal/timer.h"
#include "zerran-core/common/task/task.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/proxy/relay.h"
#include "zerran-core/proxy/target.h"
#include "zerran-core/proxy/vmess/account.h"
#include "zerran-core/proxy/vmess/encoding/server.h"
#include "zerran-core/proxy/vmess/inbound/config.pb.h"
#include "zerran-core/proxy/vmess/inbound/errors.h"

namespace zerran::proxy::vmess::inbound {
namespace {

namespace asio = boost::asio;
namespace buf = common::buf;
namespace errors = common::errors;
namespace protocol = common::protocol;
namespace pb = core::proxy::vmess::inbound;
using common::signal::ActivityTimer;
using encoding::ServerSession;
using features::policy::Duration;
using protocol::RequestOption;

const bool registered = common::RegisterConfig<pb::Config>(&New);

// What the two jobs of one connection share.
struct Shared {
  // The target's side: the connection the outbound gave back (then also in `target_conn`), or the
  // dispatched link.
  std::shared_ptr<buf::Writer> to_target;
  std::shared_ptr<buf::Reader> from_target;
  transport::internet::ConnectionPtr target_conn;
  transport::internet::ConnectionPtr conn;
  std::shared_ptr<buf::BufferedReader> reader;
  protocol::RequestHeader header;
  std::shared_ptr<ServerSession> session;
  std::shared_ptr<ActivityTimer> timer;
  features::policy::Session policy;
};

common::task::Job RequestJob(std::shared_ptr<Shared> s) {
  auto made = s->session->DecodeRequestBody(s->header, s->reader);
  if (!made) co_return unexpected(std::move(made.error()));
  Direction body{.from = std::move(*made),
                 .to = s->to_target,
                 .failure = "failed to transfer request",
                 // A connection given back is not half-closed, as the direct outbound does not.
                 .close_when_done = s->target_conn == nullptr};
  co_return co_await CopyDirection(NewError, std::move(body), s->timer, s->policy.Timeouts.DownlinkOnly);
}

// Copies the answer's first payload, waiting at most kFirstPayloadWait for it, so that the
// response header can leave in the same write.
buf::Task<Result<void>> CopyFirstPayload(const Shared& s, buf::Writer& body) {
  if (!s.target_conn) co_return co_await buf::CopyOnceTimeout(*s.from_target, body, Handler::kFirstPayloadWait);
  // From a connection given back, the connection's read deadline bounds the wait.
  (void)s.target_conn->SetReadDeadline(std::chrono::steady_clock::now() + Handler::kFirstPayloadWait);
  auto mb = co_await s.from_target->ReadMultiBuffer();
  (void)s.target_conn->SetReadDeadline(std::nullopt);
  if (!mb) co_return unexpected(std::move(mb.error()));
  co_return co_await body.WriteMultiBuffer(std::move(*mb));
}

common::task::Job ResponseJob(std::shared_ptr<Shared> s) {
  struct LingerOnExit {
    std::shared_ptr<ActivityTimer> timer;
    Duration linger;
    ~LingerOnExit() { timer->SetTimeout(linger); }
  } linger{s->timer, s->policy.Timeouts.UplinkOnly};

  // The response header waits for the first response payload so that both leave in one write.
  auto buffered = std::make_shared<buf::BufferedWriter>(buf::NewWriter(s->conn));
  protocol::ResponseHeader response;
  if (auto r = co_await s->session->EncodeResponseHeader(response, buffered); !r) {
    co_return unexpected(NewError("failed to write response header").Base(std::move(r.error())));
  }
  auto made = s->session->EncodeResponseBody(s->header, buffered);
  if (!made) co_return unexpected(std::move(made.error()));
  std::shared_ptr<buf::Writer> body = std::move(*made);

  bool ended = false;
  auto first = co_await CopyFirstPayload(*s, *body);
  if (!first) {
    if (buf::IsEOF(first.error())) {
      ended = true;
    } else if (!errors::Is(first.error(), errors::Errc::read_timeout) &&
               !errors::Is(first.error(), errors::Errc::not_timeout_reader)) {
      co_return unexpected(NewError("failed to transfer response").Base(std::move(first.error())));
    }
  }
  if (auto r = co_await buffered->SetBuffered(false); !r) co_return r;
  if (!ended) {
    auto activity = buf::UpdateActivity(s->timer);
    if (auto r = co_await buf::Copy(s->from_target, body, std::move(activity)); !r) {
      co_return unexpected(NewError("failed to transfer response").Base(std::move(r.error())));
    }
  }
  const auto* account = dynamic_cast<const MemoryAccount*>(s->header.user.account.get());
  const bool no_termination = account != nullptr && account->no_termination_signal;
  if (s->header.option.Has(RequestOption::ChunkStream) && !no_termination) {
    buf::MultiBuffer end;  // an empty list makes the codec send its end-of-stream chunk
    if (auto r = co_await body->WriteMultiBuffer(std::move(end)); !r) co_return r;
  }
  co_return Result<void>{};
}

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
  h->validator_ = std::move(validator);
  h->policy_manager_ = std::move(policy_manager);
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
    NewError("unable to set read deadline").Base(std::move(r.error())).AtWarning().WriteToLog(id);
  }
  auto s = std::make_shared<Shared>();
  s->conn = conn;
  s->reader = std::make_shared<buf::BufferedReader>(buf::NewReader(conn));
  s->session = std::make_shared<ServerSession>(validator_);

  auto header = co_await s->session->DecodeRequestHeader(s->reader);
  if (!header) {
    Error err = NewError("invalid request from ", from).Base(std::move(header.error()));
    if (s->session->ShouldDrain()) {
      // Still under the handshake limit, so a peer that sends nothing more cannot hold us.
      auto drained = co_await s->session->DrainConnection(*s->reader);
      err = drained ? NewError("drained connection").Base(std::move(err))
                    : NewError("unable to drain connection: ", drained.error().Text()).Base(std::move(err));
    }
    RecordRejected(from, err);
    co_return unexpected(std::move(err));
  }
  if (auto r = conn->SetReadDeadline(std::nullopt); !r) {
    NewError("unable to clear read deadline").Base(std::move(r.error())).AtWarning().WriteToLog(id);
  }
  s->header = std::move(*header);
  const auto& user = s->header.user;
  // A mux request names no target: its sessions carry their own, and the dispatcher front splits
  // the stream for them.
  const auto dest = s->header.command == protocol::RequestCommand::Mux
                        ? common::net::TCPDestination(common::net::DomainAddress(std::string(common::mux::kMuxCoolAddress)), 0)
                        : s->header.Destination();

  if (auto inbound = common::session::InboundFromContext(ctx)) {
    inbound->user = std::make_shared<protocol::MemoryUser>(user);
  }
  ctx = common::log::ContextWithAccepted(ctx, from, dest, user.email);
  NewError.Info(id, "received request for ", dest);

  s->policy = Policy(user.level);
  ctx = features::policy::ContextWithBufferPolicy(ctx, s->policy.Buffer);
  // A plain stream may go straight to the outbound's connection; mux and datagram requests may not.
  auto target = co_await DispatchTarget(*dispatcher, ctx, dest, s->header.command == protocol::RequestCommand::TCP);
  if (!target) {
    co_return unexpected(NewError("failed to dispatch request to ", dest.String()).Base(std::move(target.error())));
  }
  // Declared before the relay, so a connection given back closes after the idle check has stopped.
  transport::internet::CloseOnExit close_target{target->Conn()};
  s->policy.Timeouts = target->Timeouts(s->policy.Timeouts);
  s->target_conn = target->Conn();
  s->to_target = target->Writer();
  s->from_target = target->Reader();

  // The executor is fetched on its own: temporaries beside a co_await are not safe with our compiler.
  auto executor = co_await asio::this_coro::executor;
  Relay relay(NewError, s->policy.Timeouts, executor, ctx);
  s->timer = relay.Timer();
  auto request = RequestJob(s);
  auto response = ResponseJob(s);
  if (target->given) co_return co_await relay.Run(std::move(request), std::move(response));
  co_return co_await relay.Run(std::move(request), std::move(response), std::move(target->link));
}

Result<std::shared_ptr<Handler>> New(const common::Context& ctx, const pb::Config& config) {
  auto h = Handler::Create(config, nullptr);
  if (!h) return h;
  auto r = core::RequireFeatures(ctx, [weak = std::weak_ptr<Handler>(*h)](std::shared_ptr<features::policy::Manager> pm) {
    if (auto self = weak.lock()) self->SetPolicyManager(std::move(pm));
  });
  if (!r) return unexpected(std::move(r.error()));
  return h;
}

}  // namespace zerran::proxy::vmess::inbound
