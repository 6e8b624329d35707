/*
 * Builds an outbound handler from its configuration, runs links through its protocol and opens the
 * connections that protocol asks for. Dispatch hands a link either to the multiplexer or to the
 * proxy's Process, passing the handler itself as dialer, so control comes back through Dial. Dial
 * then connects through the transport or, when chaining is configured, through DialChained, which
 * treats another outbound's Dispatch as the network. Connections from both routes pass through
 * Counted. New fills in the members that the later calls rely on, so a handler must come from
 * there.
 */
#include "zerran-core/app/proxyman/outbound/handler.h"

#include <boost/asio/this_coro.hpp>

#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/app/proxyman/outbound/errors.h"
#include "zerran-core/common/mux/client_manager.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/task/gate.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/features/stats/stats.h"
#include "zerran-core/proxy/proxy.h"
#include "zerran-core/transport/internet/dial.h"
#include "zerran-core/transport/internet/handover.h"
#include "zerran-core/transport/internet/link_connection.h"
#include "zerran-core/transport/internet/stat_connection.h"
#include "zerran-core/transport/internet/tls/config.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::app::proxyman::outbound {
namespace {

namespace asio = boost::asio;
namespace internet = transport::internet;

// Runs during static initialization, which ties the configuration type to Handler::New without any
// explicit call.
const bool handler_registered = common::RegisterConfig<core::OutboundHandlerConfig>(
    [](const common::Context& ctx, const core::OutboundHandlerConfig& c) { return Handler::New(ctx, c); });

// Tells the originator and the log why the outbound failed, and cuts the response side.
void ReportFailure(const common::Context& ctx, const transport::Link& link, const char* what, Error cause) {
  auto err = NewError(what).Base(std::move(cause)).AtInfo();
  common::session::SubmitOutboundErrorToOriginator(ctx, err);
  err.WriteToLog(common::session::ExportIDToError(ctx));
  (void)common::Interrupt(*link.writer);
}

}  // namespace

Result<std::shared_ptr<Handler>> Handler::New(const common::Context& ctx, const core::OutboundHandlerConfig& config) {
  auto h = std::make_shared<Handler>();
  h->tag_ = config.tag();
  auto& instance = core::MustFromContext(ctx);
  // Counter names are built from the tag, so an untagged handler gets no counters. For the tag "a"
  // the uplink name is "outbound>>>a>>>traffic>>>uplink", and it is registered only if the system
  // policy asks for it.
  if (!h->tag_.empty()) {
    auto policy = instance.GetFeature<features::policy::Manager>();
    auto stats = instance.GetFeature<features::stats::Manager>();
    const auto system = policy ? policy->ForSystem() : features::policy::System{};
    if (stats && system.Stats.OutboundUplink) {
      h->uplink_counter_ = features::stats::GetOrRegisterCounter(*stats, "outbound>>>" + h->tag_ + ">>>traffic>>>uplink");
    }
    if (stats && system.Stats.OutboundDownlink) {
      h->downlink_counter_ =
          features::stats::GetOrRegisterCounter(*stats, "outbound>>>" + h->tag_ + ">>>traffic>>>downlink");
    }
  }
  h->outbound_manager_ = instance.GetFeature<features::outbound::Manager>();

  const core::transport::internet::StreamConfig* stream = nullptr;
  // Declared outside the block because stream may point into it and the multiplex settings are
  // read from it further down.
  core::app::proxyman::SenderConfig sender;
  if (config.has_sender_settings()) {
    auto record = common::serial::GetInstance(config.sender_settings());
    if (!record) return unexpected(std::move(record.error()));
    auto* typed = dynamic_cast<const core::app::proxyman::SenderConfig*>(record->get());
    if (typed == nullptr) return unexpected(NewError("settings is not SenderConfig"));
    sender = *typed;
    if (sender.has_stream_settings()) stream = &sender.stream_settings();
    if (sender.has_via()) h->via_ = common::net::AsAddress(&sender.via());
    h->proxy_tag_ = sender.proxy_settings().tag();
    h->transport_layer_proxy_ = sender.proxy_settings().transport_layer_proxy();
  }
  // Called even without sender settings; stream is then null.
  auto settings = internet::ToMemoryStreamConfig(ctx, stream);
  if (!settings) {
    return unexpected(NewError("failed to parse stream settings").Base(std::move(settings.error())).AtWarning());
  }
  h->stream_settings_ = *settings;

  auto proxy_record = common::serial::GetInstance(config.proxy_settings());
  if (!proxy_record) return unexpected(std::move(proxy_record.error()));
  auto obj = core::CreateObject(&instance, **proxy_record);
  if (!obj) return unexpected(std::move(obj.error()));
  // The created object may be of any registered kind, so the cast yields null for one that is not
  // an outbound protocol.
  h->proxy_ = std::dynamic_pointer_cast<proxy::Outbound>(*obj);
  if (!h->proxy_) return unexpected(NewError("not an outbound handler"));

  if (sender.has_multiplex_settings()) {
    const auto concurrency = sender.multiplex_settings().concurrency();
    // The bounds are inclusive: 1 and 1024 pass, 0 and 1025 fail. They are checked even when
    // multiplexing is disabled, because the manager is still created and a context may ask for it.
    if (concurrency < 1 || concurrency > 1024) {
      return unexpected(NewError("invalid mux concurrency: ", concurrency).AtWarning());
    }
    // The factory gets the handler as a weak dialer. The handler owns mux_, which owns the
    // factory, so a strong pointer would form a cycle and neither would be freed.
    auto factory = std::make_shared<common::mux::DialingWorkerFactory>(
        ctx, h->proxy_, std::weak_ptr<internet::Dialer>(h),
        common::mux::ClientStrategy{.max_concurrency = concurrency, .max_connection = kMuxMaxConnection});
    h->mux_ = std::make_shared<common::mux::ClientManager>(sender.multiplex_settings().enabled(), std::move(factory));
  }
  return h;
}

Result<void> Handler::Close() {
  if (mux_) mux_->Close();
  return {};
}

bool Handler::MayGiveConnectionBack() const { return proxy_->MayGiveConnectionBack(); }

asio::awaitable<void> Handler::Dispatch(common::Context ctx, transport::Link link) {
  // A manager that is not enabled still serves links whose context prefers multiplexing; without
  // multiplex settings mux_ is null and the proxy handles the link directly.
  const bool use_mux = mux_ && (mux_->Enabled() || common::session::MuxPreferedFromContext(ctx));
  if (use_mux) {
    // Many links share one connection, so none can be given back.
    if (auto handover = transport::internet::HandoverFromContext(ctx)) handover->Decline(link.reader);
    auto muxed = co_await mux_->Dispatch(ctx, link);
    if (!muxed) ReportFailure(ctx, link, "failed to process mux outbound traffic", std::move(muxed.error()));
    co_return;
  }
  // The shared pointer passed as dialer also keeps the handler alive while the proxy works on the
  // link.
  auto result = co_await proxy_->Process(ctx, link, shared_from_this());
  if (!result) {
    // Failure interrupts the response writer, whereas success closes it normally. The request
    // reader is interrupted in both cases, as nothing here will read from it again.
    ReportFailure(ctx, link, "failed to process outbound traffic", std::move(result.error()));
  } else if (auto closed = common::Close(*link.writer); !closed) {
    // The inbound side is gone already; nothing else depends on this close.
    NewError("failed to close the response side")
        .Base(std::move(closed.error()))
        .AtError()
        .WriteToLog(common::session::ExportIDToError(ctx));
  }
  (void)common::Interrupt(*link.reader);
}

internet::ConnectionPtr Handler::Counted(internet::ConnectionPtr conn) const {
  if (!uplink_counter_ && !downlink_counter_) return conn;
  // The counters are passed in the opposite order to the inbound workers: what is read from an
  // outbound connection is downlink, and what is written to it is uplink.
  return std::make_shared<internet::StatCouterConnection>(std::move(conn), downlink_counter_, uplink_counter_);
}

asio::awaitable<Result<internet::ConnectionPtr>> Handler::Dial(common::Context ctx, common::net::Destination dest) {
  // The proxy tag has two uses. Without transport_layer_proxy_ the named outbound carries the
  // whole connection through pipes; with it, the tag is put into the context further down and
  // internet::Dial makes the connection.
  if (!proxy_tag_.empty() && !transport_layer_proxy_) {
    auto manager = outbound_manager_.lock();
    if (auto target = manager ? manager->GetHandler(proxy_tag_) : nullptr) {
      NewError.Debug(common::session::ExportIDToError(ctx), "proxying to ", proxy_tag_, " for dest ", dest);
      co_return co_await DialChained(std::move(ctx), std::move(dest), std::move(target));
    }
    NewError("failed to get outbound handler with tag: ", proxy_tag_).AtWarning().WriteToLog(
        common::session::ExportIDToError(ctx));
  }
  if (via_) {
    // An existing outbound record is changed in place, so other holders of the same record see the
    // gateway too. A record is created only when the context has none.
    auto outbound = common::session::OutboundFromContext(ctx);
    if (!outbound) {
      outbound = std::make_shared<common::session::Outbound>();
      ctx = common::session::ContextWithOutbound(ctx, outbound);
    }
    outbound->gateway = *via_;
  }
  if (!proxy_tag_.empty() && transport_layer_proxy_) {
    NewError.Debug(common::session::ExportIDToError(ctx), "transport layer proxying to ", proxy_tag_, " for dest ", dest);
    ctx = common::session::SetTransportLayerProxyTagToContext(ctx, proxy_tag_);
  }
  auto conn = co_await internet::Dial(ctx, dest, stream_settings_);
  if (!conn) co_return conn;
  co_return Counted(std::move(*conn));
}

asio::awaitable<Result<internet::ConnectionPtr>> Handler::DialChained(
    common::Context ctx, common::net::Destination dest, std::shared_ptr<features::outbound::Handler> target) {
  // Checked before the chained outbound starts, so an unknown security sends nothing there.
  auto tls = internet::tls::TLSConfigFor(*stream_settings_);
  if (!tls) co_return unexpected(std::move(tls.error()));
  // A fresh record makes dest the target seen by the chained outbound and leaves the caller's own
  // record, with its original target, untouched.
  auto outbound = std::make_shared<common::session::Outbound>();
  outbound->target = dest;
  ctx = common::session::ContextWithOutbound(ctx, outbound);
  // Two one-way pipes form the connection. Bytes written to conn enter uplink.writer and reach the
  // target at uplink.reader; its answers enter downlink.writer and are read from downlink.reader.
  auto uplink = transport::pipe::New(transport::pipe::OptionsFromContext(ctx));
  auto downlink = transport::pipe::New(transport::pipe::OptionsFromContext(ctx));
  auto executor = co_await asio::this_coro::executor;
  transport::Link chained{uplink.reader, downlink.writer};
  // Spawned rather than awaited, because Dispatch runs for as long as the link is in use and the
  // caller needs the connection in the meantime.
  common::task::Spawn(ctx, executor, target->Dispatch(ctx, chained), [chained] {
    (void)common::Interrupt(*chained.reader);
    (void)common::Interrupt(*chained.writer);
  });
  auto conn = internet::NewLinkConnection(transport::Link{downlink.reader, uplink.writer}, dest.network, executor);
  // The TLS handshake runs over the pipes, so the chained outbound carries the encrypted bytes.
  // With no TLS configured the pointer is null and the plain link connection is used.
  if (*tls) {
    // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice.
    internet::tls::ClientOptions options{.destination = dest};
    auto secured = co_await (*tls)->Client(std::move(conn), std::move(options));
    if (!secured) co_return secured;
    conn = std::move(*secured);
  }
  // Wrapped after TLS, so the counters see the payload bytes and not the handshake or record
  // overhead.
  co_return Counted(std::move(conn));
}

}  // namespace zerran::app::proxyman::outbound
