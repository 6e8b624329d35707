// The CONNECT tunnel: after the 200 reply the connection carries raw bytes both ways.
#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/common/signal/timer.h"
#include "zerran-core/common/task/task.h"
#include "zerran-core/proxy/http/errors.h"
#include "zerran-core/proxy/http/exchange.h"
#include "zerran-core/proxy/http/server.h"

namespace zerran::proxy::http {
namespace {

namespace buf = common::buf;
using common::signal::ActivityTimer;
using features::policy::Duration;

// One direction: copy until the source ends, then leave the other direction `linger` to finish.
common::task::Job CopyJob(std::shared_ptr<buf::Reader> from, std::shared_ptr<buf::Writer> to,
                          std::shared_ptr<ActivityTimer> timer, Duration linger) {
  auto copied = co_await buf::Copy(std::move(from), std::move(to), buf::UpdateActivity(timer));
  timer->SetTimeout(linger);
  co_return copied;
}

// The idle check ends with the tunnel, however it ends.
struct StopTimer {
  std::shared_ptr<ActivityTimer> timer;
  ~StopTimer() { timer->SetTimeout(Duration::zero()); }
};

}  // namespace

boost::asio::awaitable<Result<void>> HandleConnect(Exchange ex) {
  if (auto w = co_await buf::WriteAllBytes(
          *ex.conn, {reinterpret_cast<const std::uint8_t*>(kConnectOK.data()), kConnectOK.size()});
      !w) {
    co_return unexpected(NewError("failed to write back OK response").Base(std::move(w.error())));
  }

  auto cancel = common::signal::done::New();
  // The executor is fetched on its own: temporaries beside a co_await are not safe with our compiler.
  auto executor = co_await boost::asio::this_coro::executor;
  StopTimer stop{common::signal::CancelAfterInactivity(executor, [cancel] { (void)cancel->Close(); },
                                                       ex.policy.Timeouts.ConnectionIdle)};
  auto& timer = stop.timer;

  auto ctx = features::policy::ContextWithBufferPolicy(ex.ctx, ex.policy.Buffer);
  auto link = co_await ex.dispatcher->Dispatch(ctx, ex.dest);
  if (!link) co_return unexpected(std::move(link.error()));

  // Bytes the client sent right behind the CONNECT header go first.
  if (ex.input->Buffered() > 0) {
    if (auto w = co_await link->writer->WriteMultiBuffer(ex.input->TakeBuffered()); !w) co_return w;
  }

  std::vector<common::task::Job> jobs;
  jobs.push_back(common::task::OnSuccess(
      CopyJob(buf::NewReader(ex.conn), link->writer, timer, ex.policy.Timeouts.DownlinkOnly),
      common::task::Close(link->writer)));
  jobs.push_back(CopyJob(link->reader, buf::NewWriter(ex.conn), timer, ex.policy.Timeouts.UplinkOnly));
  if (auto r = co_await common::task::RunAllUntil(cancel, std::move(jobs)); !r) {
    (void)common::Interrupt(*link->reader);
    (void)common::Interrupt(*link->writer);
    co_return unexpected(NewError("connection ends").Base(std::move(r.error())));
  }
  co_return Result<void>{};
}

}  // namespace zerran::proxy::http
