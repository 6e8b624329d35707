#include "zerran-core/proxy/relay.h"

#include <vector>

#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/common.h"
#include "zerran-core/common/signal/done/done.h"

namespace zerran::proxy {

common::task::Job CopyDirection(common::errors::Origin origin, Direction direction,
                                std::shared_ptr<common::signal::ActivityTimer> timer, features::policy::Duration linger) {
  auto copied = co_await common::buf::Copy(direction.from, direction.to, common::buf::UpdateActivity(timer));
  timer->SetTimeout(linger);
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
  timer_ = common::signal::CancelAfterInactivity(
      std::move(executor), [cancel = cancel_] { (void)cancel->Close(); }, timeouts_.ConnectionIdle);
}

Relay::~Relay() { timer_->SetTimeout(features::policy::Duration::zero()); }

common::task::Job Relay::Request(Direction direction) const {
  return CopyDirection(origin_, std::move(direction), timer_, timeouts_.DownlinkOnly);
}

common::task::Job Relay::Response(Direction direction) const {
  return CopyDirection(origin_, std::move(direction), timer_, timeouts_.UplinkOnly);
}

boost::asio::awaitable<Result<void>> Relay::Run(common::task::Job request, common::task::Job response) {
  std::vector<common::task::Job> jobs;
  jobs.push_back(std::move(request));
  jobs.push_back(std::move(response));
  if (auto r = co_await common::task::RunAllUntil(cancel_, std::move(jobs), ctx_); !r) {
    co_return unexpected(origin_("connection ends").Base(std::move(r.error())));
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> Relay::Run(common::task::Job request, common::task::Job response,
                                                transport::Link link) {
  auto result = co_await Run(std::move(request), std::move(response));
  if (!result) {
    (void)common::Interrupt(*link.reader);
    (void)common::Interrupt(*link.writer);
  }
  co_return result;
}

}  // namespace zerran::proxy
