/*
 * Builds an inbound handler whose whole set of workers is fixed when it is created. New makes one
 * proxy, has NewWorkerSettings gather what the workers share, then copies those settings per port
 * and adds a worker for each network the proxy supports. Start and Close run over that list. The
 * list is filled in New and not changed by the other methods, so they read it without a lock.
 */
#include "zerran-core/app/proxyman/inbound/always.h"

#include <algorithm>
#include <random>

#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/app/proxyman/inbound/errors.h"
#include "zerran-core/app/proxyman/inbound/front.h"
#include "zerran-core/app/proxyman/inbound/stream_worker.h"
#include "zerran-core/app/proxyman/inbound/udp_worker.h"
#include "zerran-core/common/log/log.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/features/stats/stats.h"
#include "zerran-core/transport/internet/config.pb.h"

namespace zerran::app::proxyman::inbound {
namespace {

namespace net = common::net;
namespace pb = core::app::proxyman;

// SniffingSettings when present, else the older DomainOverride list.
std::optional<common::session::SniffingRequest> EffectiveSniffing(const pb::ReceiverConfig& r) {
  common::session::SniffingRequest req;
  // Presence alone makes the newer settings win: if they are there but disabled, the older list is
  // still ignored.
  if (r.has_sniffing_settings()) {
    const auto& s = r.sniffing_settings();
    req.enabled = s.enabled();
    req.override_destination_for_protocol.assign(s.destination_override().begin(), s.destination_override().end());
    req.metadata_only = s.metadata_only();
    return req;
  }
  // No value means that no sniffing was configured, which differs from a request with enabled set
  // to false.
  if (r.domain_override().empty()) return std::nullopt;
  req.enabled = true;
  // Both HTTP and TLS in the list give "http" and "tls"; other values add nothing, though sniffing
  // stays enabled.
  for (auto p : r.domain_override()) {
    if (p == pb::HTTP) req.override_destination_for_protocol.push_back("http");
    if (p == pb::TLS) req.override_destination_for_protocol.push_back("tls");
  }
  return req;
}

}  // namespace

// Fills in everything except the proxy and, for port-based workers, the port, which the caller
// sets on its own copy. The dynamic handler uses it too.
Result<WorkerSettings> NewWorkerSettings(const common::Context& ctx, const std::string& tag,
                                         const pb::ReceiverConfig& receiver) {
  WorkerSettings s;
  s.ctx = ctx;
  s.tag = tag;
  s.address = receiver.has_listen() ? net::AsAddress(&receiver.listen()) : net::AnyIP;
  s.recv_orig_dest = receiver.receive_original_destination();
  s.sniffing = EffectiveSniffing(receiver);

  // A copy, because the socket settings may be changed below and the receiver belongs to the
  // caller.
  auto stream = receiver.stream_settings();
  if (s.recv_orig_dest) {
    auto* sockopt = stream.mutable_socket_settings();
    sockopt->set_receive_original_dest_address(true);
    // Receiving the original destination needs some redirection mode, so Off becomes Redirect; a
    // mode chosen in the config is kept.
    if (sockopt->tproxy() == core::transport::internet::SocketConfig::Off) {
      sockopt->set_tproxy(core::transport::internet::SocketConfig::Redirect);
    }
  }
  // The copy must also be passed when the receiver had no stream settings but wants the original
  // destination, or the socket options set above would be lost. Otherwise null stands for "nothing
  // configured".
  auto memory = transport::internet::ToMemoryStreamConfig(ctx, receiver.has_stream_settings() || s.recv_orig_dest ? &stream : nullptr);
  if (!memory) return unexpected(NewError("failed to parse stream config").Base(std::move(memory.error())));
  s.stream = *memory;

  auto front = NewDispatcherFront(ctx);
  if (!front) return unexpected(std::move(front.error()));
  s.dispatcher = *front;

  // Counters are named after the tag, so an untagged handler gets none. Tag "web" gives
  // "inbound>>>web>>>traffic>>>uplink". The policy and stats features are looked up here once, so
  // they must already be in the instance for counting to take effect.
  if (!tag.empty()) {
    auto& instance = core::MustFromContext(ctx);
    auto policy = instance.GetFeature<features::policy::Manager>();
    auto stats = instance.GetFeature<features::stats::Manager>();
    const auto system = policy ? policy->ForSystem() : features::policy::System{};
    if (stats && system.Stats.InboundUplink) {
      s.uplink_counter = features::stats::GetOrRegisterCounter(*stats, "inbound>>>" + tag + ">>>traffic>>>uplink");
    }
    if (stats && system.Stats.InboundDownlink) {
      s.downlink_counter = features::stats::GetOrRegisterCounter(*stats, "inbound>>>" + tag + ">>>traffic>>>downlink");
    }
  }
  return s;
}

Result<std::shared_ptr<AlwaysOnInboundHandler>> AlwaysOnInboundHandler::New(const common::Context& ctx,
                                                                           const std::string& tag,
                                                                           const pb::ReceiverConfig& receiver,
                                                                           const google::protobuf::Message& proxy_config) {
  auto h = std::make_shared<AlwaysOnInboundHandler>();
  h->tag_ = tag;
  auto obj = core::CreateObject(&core::MustFromContext(ctx), proxy_config);
  if (!obj) return unexpected(std::move(obj.error()));
  // The config may build an object of another kind; the cast then gives null and creation fails.
  h->proxy_ = std::dynamic_pointer_cast<proxy::Inbound>(*obj);
  if (!h->proxy_) return unexpected(NewError("not an inbound proxy."));

  auto settings = NewWorkerSettings(ctx, tag, receiver);
  if (!settings) return unexpected(std::move(settings.error()));
  // Set before the per-port copies are made, so that all workers of this handler share one proxy.
  settings->proxy = h->proxy_;
  const auto networks = h->proxy_->Network();

  // Without a port range only a unix socket worker is possible. A proxy that does not support UNIX
  // leaves the handler with no workers, and Start then has nothing to do.
  if (!receiver.has_port_range()) {
    if (net::Has(networks, net::Network::UNIX)) {
      NewError("creating unix domain socket worker on ", settings->address.String()).AtDebug().WriteToLog();
      h->workers_.push_back(std::make_shared<StreamWorker>(StreamWorker::Kind::kUnix, *settings));
    }
    return h;
  }
  const auto range = net::PortRangeFromProto(receiver.port_range());
  // The counter is wider than a port, so a range ending at 65535 finishes: the counter reaches
  // 65536 instead of wrapping to 0. Ports 1000 to 1002 with both TCP and UDP give six workers.
  for (std::uint32_t port = range.from; port <= range.to; ++port) {
    auto s = *settings;
    s.port = static_cast<net::Port>(port);
    if (net::Has(networks, net::Network::TCP)) {
      NewError("creating stream worker on ", s.address.String(), ":", port).AtDebug().WriteToLog();
      h->workers_.push_back(std::make_shared<StreamWorker>(StreamWorker::Kind::kTCP, s));
    }
    if (net::Has(networks, net::Network::UDP)) h->workers_.push_back(std::make_shared<UDPWorker>(s));
  }
  return h;
}

// Stops at the first failure and returns it: later workers are not started, and earlier ones keep
// running until Close.
Result<void> AlwaysOnInboundHandler::Start() {
  for (auto& w : workers_) {
    if (auto r = w->Start(); !r) return r;
  }
  return {};
}

// Goes on after a failure so that one bad worker does not keep the others open, then reports the
// collected errors as one.
Result<void> AlwaysOnInboundHandler::Close() {
  std::vector<std::optional<Error>> errs;
  for (auto& w : workers_) {
    if (auto r = w->Close(); !r) errs.emplace_back(std::move(r.error()));
  }
  if (auto err = common::errors::Combine(std::move(errs))) {
    return unexpected(NewError("failed to close all resources").Base(std::move(*err)));
  }
  return {};
}

std::shared_ptr<common::Object> AlwaysOnInboundHandler::GetRandomInboundProxy() {
  // The distribution includes its upper bound, so an empty list would make size() - 1 wrap to a
  // huge index.
  if (workers_.empty()) return nullptr;
  // One generator per thread, so concurrent callers need no lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  return workers_[std::uniform_int_distribution<std::size_t>(0, workers_.size() - 1)(rng)]->Proxy();
}

bool AlwaysOnInboundHandler::ListensOn(const net::Destination& dest) const {
  return std::ranges::any_of(workers_, [&](const auto& w) { return w->ListensOn(dest); });
}

}  // namespace zerran::app::proxyman::inbound
