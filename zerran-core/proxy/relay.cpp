/*
 * Moves the two directions of a connection and ends them together. Request and Response each turn
 * a Direction into a CopyDirection job, and Run hands both jobs to RunAllUntil with the cancel
 * signal. The jobs share timer_, which traffic keeps alive and which closes cancel_ when it runs
 * out, so one busy direction is enough to keep a silent one open. The Relay must stay alive until
 * Run has finished, because its destructor stops the timer.
 */
#include "zerran-core/proxy/relay.h"

#include <optional>
#include <vector>

#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/end_marking_writer.h"
#include "zerran-core/common/common.h"
#include "zerran-core/common/runtime/io_pool.h"
#include "zerran-core/common/signal/done/done.h"

namespace zerran::proxy {

common::task::Job CopyDirection(common::errors::Origin origin, Direction direction,
                                std::shared_ptr<common::signal::ActivityTimer> timer, features::policy::Duration linger,
                                common::Context connection) {
  // The copy loop runs on this frame's handler rather than through buf::Copy: one suspended
  // frame fewer for each direction of every connection.
  common::buf::CopyHandler handler;
  // Installed before the copy starts; otherwise a busy connection would look idle and be
  // cancelled.
  common::buf::UpdateActivity(timer)(handler);
  auto copied = co_await common::buf::CopyRefs(*direction.from, *direction.to, handler);
  // Set before the result is looked at, so a failed copy shortens the timer as well, and WriteEnd
  // below already runs within the linger time.
  timer->SetTimeout(linger);
  common::runtime::ReleaseLoad(connection);
  if (copied) {
    if (auto* marking = dynamic_cast<common::buf::EndMarkingWriter*>(direction.to.get())) {
      copied = co_await marking->WriteEnd();
    }
  }
  // Also catches a failed WriteEnd, which is wrapped like a copy failure.
  if (!copied) {
    if (direction.failure == nullptr) co_return copied;
    co_return unexpected(origin(direction.failure).Base(std::move(copied.error())));
  }
  if (direction.close_when_done) co_return common::Close(*direction.to);
  co_return Result<void>{};
}

Relay::Relay(common::errors::Origin origin, const features::policy::Timeout& timeouts,
             boost::asio::any_io_executor executor, common::Context ctx)
    : origin_(origin), timeouts_(timeouts), ctx_(std::move(ctx)), cancel_(common::signal::done::New()) {
  // cancel_ must exist by now; the callback holds its own reference to it and none to the Relay.
  timer_ = common::signal::CancelAfterInactivity(
      std::move(executor), [cancel = cancel_] { (void)cancel->Close(); }, timeouts_.ConnectionIdle);
}

Relay::~Relay() { timer_->SetTimeout(features::policy::Duration::zero()); }

common::task::Job Relay::Request(Direction direction) const {
  // The allowance is named for the direction still running: the request has ended, so the downlink
  // is what remains.
  return CopyDirection(origin_, std::move(direction), timer_, timeouts_.DownlinkOnly, ctx_);
}

common::task::Job Relay::Response(Direction direction) const {
  return CopyDirection(origin_, std::move(direction), timer_, timeouts_.UplinkOnly, ctx_);
}

namespace {

// Both Run forms in one coroutine, so that a connection waits in one frame here, not two.
boost::asio::awaitable<Result<void>> RunRelayJobs(common::errors::Origin origin,
                                                  std::shared_ptr<common::signal::done::Instance> cancel,
                                                  common::Context ctx, common::task::Job request,
                                                  common::task::Job response, std::optional<transport::Link> link) {
  std::vector<common::task::Job> jobs;
  jobs.push_back(std::move(request));
  jobs.push_back(std::move(response));
  auto result = co_await common::task::RunAllUntil(std::move(cancel), std::move(jobs), std::move(ctx));
  if (result) co_return Result<void>{};
  // Reached only on failure; after a clean end the link stays as the jobs left it.
  if (link && link->reader) (void)common::Interrupt(*link->reader);
  if (link && link->writer) (void)common::Interrupt(*link->writer);
  co_return unexpected(origin("connection ends").Base(std::move(result.error())));
}

}  // namespace

boost::asio::awaitable<Result<void>> Relay::Run(common::task::Job request, common::task::Job response) {
  return RunRelayJobs(origin_, cancel_, ctx_, std::move(request), std::move(response), std::nullopt);
}

boost::asio::awaitable<Result<void>> Relay::Run(common::task::Job request, common::task::Job response,
                                                transport::Link link) {
  return RunRelayJobs(origin_, cancel_, ctx_, std::move(request), std::move(response), std::move(link));
}

}  // namespace zerran::proxy
