#include "zerran-core/proxy/vmess/outbound/outbound.h"

#include <cstdlib>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/buffered_writer.h"
#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/retry/retry.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/signal/timer.h"
#include "zerran-core/common/task/task.h"
#include "zerran-core/common/uuid/uuid.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/proxy/relay.h"
#include "zerran-core/proxy/vmess/account.h"
#include "zerran-core/proxy/vmess/encoding/client.h"
#include "zerran-core/proxy/vmess/encoding/drain.h"
#include "zerran-core/proxy/vmess/outbound/config.pb.h"
#include "zerran-core/proxy/vmess/outbound/errors.h"

namespace zerran::proxy::vmess::outbound {
namespace {

namespace asio = boost::asio;
namespace buf = common::buf;
namespace errors = common::errors;
namespace protocol = common::protocol;
namespace pb = core::proxy::vmess::outbound;
using common::signal::ActivityTimer;
using features::policy::Duration;
using protocol::RequestOption;

const bool registered = common::RegisterConfig<pb::Config>(&New);

// What the two jobs of one connection share.
struct Shared {
  transport::Link link;
  transport::internet::ConnectionPtr conn;
  protocol::RequestHeader header;
  std::shared_ptr<encoding::ClientSession> session;
  std::shared_ptr<ActivityTimer> timer;
  features::policy::Session policy;
  bool no_termination_signal = false;
  common::net::Destination server;
  std::shared_ptr<Handler> handler;
};

// When a direction ends, whichever way, the other one gets `linger` to finish.
struct LingerOnExit {
  std::shared_ptr<ActivityTimer> timer;
  Duration linger;
  ~LingerOnExit() { timer->SetTimeout(linger); }
};

// Whatever way Process leaves after the dial, the connection is closed (after the relay has
// stopped its idle check), which also ends a job still blocked on the connection.
struct Teardown {
  transport::internet::ConnectionPtr conn;
  ~Teardown() { (void)conn->Close(); }
};

common::task::Job RequestJob(std::shared_ptr<Shared> s) {
  LingerOnExit linger{s->timer, s->policy.Timeouts.DownlinkOnly};
  // Nothing leaves before the header is complete and the first payload had its chance to join it.
  auto buffered = std::make_shared<buf::BufferedWriter>(buf::NewWriter(s->conn));
  if (auto r = co_await s->session->EncodeRequestHeader(s->header, *buffered); !r) {
    co_return unexpected(NewError("failed to encode request").AtWarning().Base(std::move(r.error())));
  }
  auto made = s->session->EncodeRequestBody(s->header, buffered);
  if (!made) co_return unexpected(std::move(made.error()));
  std::shared_ptr<buf::Writer> body = std::move(*made);

  auto first = co_await buf::CopyOnceTimeout(*s->link.reader, *body, Handler::kFirstPayloadWait);
  if (!first && !errors::Is(first.error(), errors::Errc::read_timeout) &&
      !errors::Is(first.error(), errors::Errc::not_timeout_reader)) {
    co_return unexpected(NewError("failed to write first payload").Base(std::move(first.error())));
  }
  if (auto r = co_await buffered->SetBuffered(false); !r) co_return r;

  auto activity = buf::UpdateActivity(s->timer);
  if (auto r = co_await buf::Copy(s->link.reader, body, std::move(activity)); !r) co_return r;

  if (s->header.option.Has(RequestOption::ChunkStream) && !s->no_termination_signal) {
    buf::MultiBuffer end;  // an empty list makes the codec send its end-of-stream chunk
    if (auto r = co_await body->WriteMultiBuffer(std::move(end)); !r) co_return r;
  }
  co_return Result<void>{};
}

common::task::Job ResponseJob(std::shared_ptr<Shared> s) {
  LingerOnExit linger{s->timer, s->policy.Timeouts.UplinkOnly};
  auto reader = std::make_shared<buf::BufferedReader>(buf::NewReader(s->conn));
  auto response = co_await s->session->DecodeResponseHeader(reader);
  if (!response) co_return unexpected(NewError("failed to read header").Base(std::move(response.error())));
  if (response->command) s->handler->HandleSwitchAccount(*response->command, s->server);

  auto made = s->session->DecodeResponseBody(s->header, reader);
  if (!made) co_return unexpected(std::move(made.error()));
  std::shared_ptr<buf::Reader> body = std::move(*made);
  auto activity = buf::UpdateActivity(s->timer);
  co_return co_await buf::Copy(std::move(body), s->link.writer, std::move(activity));
}

}  // namespace

Result<std::shared_ptr<Handler>> Handler::Create(const pb::Config& config,
                                                 std::shared_ptr<features::policy::Manager> policy_manager,
                                                 Switches switches) {
  auto h = std::make_shared<Handler>();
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
  auto attempt = [&]() -> asio::awaitable<Result<Dialed>> {
    auto server = server_picker_->PickServer();
    if (!server) co_return unexpected(NewError("no server configured"));
    auto conn = co_await dialer.Dial(ctx, server->Destination());
    if (!conn) co_return unexpected(std::move(conn.error()));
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
  Teardown teardown{dialed->conn};

  auto outbound = common::session::OutboundFromContext(ctx);
  if (!outbound || !outbound->target.IsValid()) co_return unexpected(NewError("target not specified").AtError());
  const auto target = outbound->target;
  const auto server_dest = dialed->server->Destination();
  NewError.Info(id, "tunneling request to ", target, " via ", server_dest);

  auto user = dialed->server->PickUser();
  if (!user) co_return unexpected(NewError("no user configured for ", server_dest.String()).AtError());
  auto header = NewRequestHeader(target, *user, switches_);
  if (!header) co_return unexpected(std::move(header.error()));
  const auto& account = dynamic_cast<const MemoryAccount&>(*header->user.account);

  auto s = std::make_shared<Shared>();
  s->link = link;
  s->conn = dialed->conn;
  s->session = std::make_shared<encoding::ClientSession>(UseAEADHeader(header->user, switches_),
                                                         protocol::DefaultIDHash,
                                                         encoding::BehaviorSeed(account.id.Bytes()));
  s->no_termination_signal = account.no_termination_signal;
  s->header = std::move(*header);
  s->server = server_dest;
  s->handler = shared_from_this();
  s->policy = policy_manager_ ? policy_manager_->ForLevel(user->level) : features::policy::SessionDefault();

  // The executor is fetched on its own: temporaries beside a co_await are not safe with our compiler.
  auto executor = co_await asio::this_coro::executor;
  Relay relay(NewError, s->policy.Timeouts, executor, ctx);
  s->timer = relay.Timer();

  auto request = RequestJob(s);
  auto response = common::task::OnSuccess(ResponseJob(s), common::task::Close(link.writer));
  co_return co_await relay.Run(std::move(request), std::move(response));
}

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
  const auto host = command.host.Absent() ? server.address : command.host;
  std::vector<protocol::MemoryUser> users;
  users.push_back(std::move(user));
  server_list_->AddServer(std::make_shared<protocol::ServerSpec>(
      common::net::TCPDestination(host, command.port),
      protocol::BeforeTime(std::chrono::system_clock::now() + std::chrono::minutes(command.valid_min)),
      std::move(users)));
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

}  // namespace zerran::proxy::vmess::outbound
