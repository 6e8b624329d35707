/*
 * Keeps a small, changing set of workers on random ports of a range. Start creates a periodic task
 * that calls Refresh; Refresh starts new workers, swaps them in, and sets a timer that later
 * closes the old ones and frees their ports. Close stops the task and closes both current and
 * retiring workers. worker_mu_ guards the worker lists and the task, ports_mu_ the set of used
 * ports, and the two are not held together.
 */
#include "zerran-core/app/proxyman/inbound/dynamic.h"

#include <algorithm>
#include <random>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "zerran-core/app/proxyman/inbound/always.h"
#include "zerran-core/app/proxyman/inbound/errors.h"
#include "zerran-core/app/proxyman/inbound/stream_worker.h"
#include "zerran-core/app/proxyman/inbound/udp_worker.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/common/runtime/io_pool.h"
#include "zerran-core/common/task/periodic.h"
#include "zerran-core/core/instance.h"

namespace zerran::app::proxyman::inbound {
namespace {

namespace net = common::net;

// One generator per thread, so a refresh and a caller picking a proxy can draw at the same time
// without a lock.
std::mt19937& Rng() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return rng;
}

}  // namespace

Result<std::shared_ptr<DynamicInboundHandler>> DynamicInboundHandler::New(
    const common::Context& ctx, const std::string& tag, const core::app::proxyman::ReceiverConfig& receiver,
    const google::protobuf::Message& proxy_config) {
  auto h = std::make_shared<DynamicInboundHandler>();
  h->tag_ = tag;
  h->ctx_ = ctx;
  h->receiver_ = receiver;
  // New() on a message makes an empty one of the same concrete type, and CopyFrom fills it. The
  // handler needs its own copy because each later Refresh builds proxies from it, after the
  // caller's message may be gone.
  h->proxy_config_.reset(proxy_config.New());
  h->proxy_config_->CopyFrom(proxy_config);
  const auto& strategy = receiver.allocation_strategy();
  // Absent values leave the member defaults: three ports at a time, refreshed every five minutes.
  if (strategy.has_concurrency()) h->concurrency_ = strategy.concurrency().value();
  if (strategy.has_refresh()) h->refresh_ = std::chrono::minutes(strategy.refresh().value());
  auto settings = NewWorkerSettings(ctx, tag, receiver);
  if (!settings) return unexpected(std::move(settings.error()));
  h->settings_ = std::move(*settings);
  return h;
}

Result<void> DynamicInboundHandler::Start() {
  // The task holds the handler weakly; a strong pointer would form a cycle through task_ and keep
  // the handler alive. Once it is gone, the callback returns an error.
  auto task = common::task::Periodic::New(common::runtime::NextExecutor(), refresh_,
                                          [weak = weak_from_this()]() -> Result<void> {
                                            if (auto self = weak.lock()) return self->Refresh();
                                            return unexpected(NewError("handler closed"));
                                          });
  {
    std::unique_lock lock(worker_mu_);
    task_ = task;
  }
  // Called after the lock is released, because Refresh takes the same non-recursive mutex and
  // could otherwise deadlock if the task ran it at once.
  return task->Start();
}

net::Port DynamicInboundHandler::AllocatePort() {
  const auto range = net::PortRangeFromProto(receiver_.port_range());
  std::lock_guard lock(ports_mu_);
  // Widened before the arithmetic, so that the full range 0 to 65535 counts as 65536. For a
  // reversed range this value is meaningless, which is why the check below tests the order first.
  const std::size_t size = static_cast<std::size_t>(range.to) - range.from + 1;
  // Drawing at random stops being useful once the range is full: then there is nothing to draw.
  if (range.to < range.from || ports_in_use_.size() >= size) return 0;
  std::uniform_int_distribution<std::uint32_t> pick(range.from, range.to);
  // Ends because at least one port is free at this point and the lock is held. insert reports
  // false for a port already taken, which leads to another draw; with one port free out of ten,
  // that takes ten draws on average.
  for (;;) {
    auto port = static_cast<net::Port>(pick(Rng()));
    if (ports_in_use_.insert(port).second) return port;
  }
}

void DynamicInboundHandler::ReleasePorts(const std::vector<std::shared_ptr<Worker>>& workers) {
  std::lock_guard lock(ports_mu_);
  // A TCP and a UDP worker may share a port; the second erase then finds nothing and does no harm.
  for (const auto& w : workers) ports_in_use_.erase(w->Port());
}

Result<void> DynamicInboundHandler::Refresh() {
  auto& instance = core::MustFromContext(ctx_);
  std::vector<std::shared_ptr<Worker>> fresh;
  for (std::uint32_t i = 0; i < concurrency_; ++i) {
    const auto port = AllocatePort();
    // A full range ends the loop early, so the handler runs with fewer workers than configured
    // rather than failing.
    if (port == 0) break;
    // Each port gets a proxy of its own, unlike the always-on handler, where all workers share
    // one.
    auto obj = core::CreateObject(&instance, *proxy_config_);
    std::shared_ptr<proxy::Inbound> proxy = obj ? std::dynamic_pointer_cast<proxy::Inbound>(*obj) : nullptr;
    if (!proxy) {
      auto err = NewError("failed to create proxy instance").AtWarning();
      if (!obj) err.Base(std::move(obj.error()));
      err.WriteToLog();
      std::lock_guard lock(ports_mu_);
      // Erased directly because no worker exists yet to hand to ReleasePorts. Only this port is
      // given up; the loop goes on with the next.
      ports_in_use_.erase(port);
      continue;
    }
    auto s = settings_;
    s.proxy = proxy;
    s.port = port;
    const auto networks = proxy->Network();
    if (net::Has(networks, net::Network::TCP)) {
      auto w = std::make_shared<StreamWorker>(StreamWorker::Kind::kTCP, s);
      if (auto r = w->Start(); !r) {
        NewError("failed to create TCP worker").Base(std::move(r.error())).AtWarning().WriteToLog();
        continue;
      }
      fresh.push_back(std::move(w));
    }
    if (net::Has(networks, net::Network::UDP)) {
      auto w = std::make_shared<UDPWorker>(s);
      if (auto r = w->Start(); !r) {
        NewError("failed to create UDP worker").Base(std::move(r.error())).AtWarning().WriteToLog();
        continue;
      }
      fresh.push_back(std::move(w));
    }
  }

  std::vector<std::shared_ptr<Worker>> old;
  {
    // The lock covers just the swap. The new workers were started before it, so readers are not
    // blocked while sockets open.
    std::unique_lock lock(worker_mu_);
    last_refresh_ = std::chrono::steady_clock::now();
    old = std::exchange(worker_, std::move(fresh));
    // Done under the same lock as the swap, so ListensOn never sees a moment when the old workers
    // are in neither list.
    retiring_.insert(retiring_.end(), old.begin(), old.end());
  }
  if (old.empty()) return {};
  // The previous workers keep serving clients that learnt their ports for two more periods.
  auto timer = std::make_shared<boost::asio::steady_timer>(common::runtime::NextExecutor(), 2 * refresh_);
  // The callback holds the timer, which would otherwise be destroyed and cancelled on return, and
  // the old workers, so they are closed even if the handler is gone by then. With a refresh of 5
  // minutes, workers replaced at minute 5 close at minute 15; three generations overlap, so a
  // concurrency of 3 holds about nine ports.
  timer->async_wait([timer, old, weak = weak_from_this()](const boost::system::error_code&) {
    for (const auto& w : old) {
      if (auto r = w->Close(); !r) NewError("failed to close worker").Base(std::move(r.error())).WriteToLog();
    }
    if (auto self = weak.lock()) {
      // Comes after the closing, so that AllocatePort cannot hand out a port whose old worker is
      // still open.
      self->ReleasePorts(old);
      std::unique_lock lock(self->worker_mu_);
      // Removes this generation only; later ones in the list wait for their own timers.
      std::erase_if(self->retiring_, [&](const auto& w) { return std::find(old.begin(), old.end(), w) != old.end(); });
    }
  });
  return {};
}

Result<void> DynamicInboundHandler::Close() {
  std::shared_ptr<common::task::Periodic> task;
  std::vector<std::shared_ptr<Worker>> workers;
  {
    // Takes the task and both lists out under the lock and closes them after it, so readers are
    // not held up. A second Close finds everything empty.
    std::unique_lock lock(worker_mu_);
    task = std::move(task_);
    workers = std::exchange(worker_, {});
    workers.insert(workers.end(), retiring_.begin(), retiring_.end());
    retiring_.clear();
  }
  if (task) (void)task->Close();
  std::vector<std::optional<Error>> errs;
  for (const auto& w : workers) {
    if (auto r = w->Close(); !r) errs.emplace_back(std::move(r.error()));
  }
  ReleasePorts(workers);
  if (auto err = common::errors::Combine(std::move(errs))) {
    return unexpected(NewError("failed to close all resources").Base(std::move(*err)));
  }
  return {};
}

std::shared_ptr<common::Object> DynamicInboundHandler::GetRandomInboundProxy() {
  // Refresh may swap the list at any time, hence the shared lock. Only current workers are
  // offered, so new clients are not sent to a port about to close.
  std::shared_lock lock(worker_mu_);
  if (worker_.empty()) return nullptr;
  return worker_[std::uniform_int_distribution<std::size_t>(0, worker_.size() - 1)(Rng())]->Proxy();
}

bool DynamicInboundHandler::ListensOn(const net::Destination& dest) const {
  std::shared_lock lock(worker_mu_);
  const auto reaches = [&](const auto& w) { return w->ListensOn(dest); };
  // Retiring workers still accept until they close.
  return std::ranges::any_of(worker_, reaches) || std::ranges::any_of(retiring_, reaches);
}

std::vector<net::Port> DynamicInboundHandler::CurrentPorts() {
  std::shared_lock lock(worker_mu_);
  std::vector<net::Port> ports;
  // A port served over both TCP and UDP has two workers and so appears twice.
  for (const auto& w : worker_) ports.push_back(w->Port());
  return ports;
}

}  // namespace zerran::app::proxyman::inbound
