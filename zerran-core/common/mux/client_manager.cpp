/*
 * Offers requests to workers that share mux connections, and makes such workers.
 * ClientManager::Dispatch takes a worker from the picker and hands it the request.
 * DialingWorkerFactory::Create joins a new worker to the outbound protocol by two pipes; when the
 * protocol's Process call returns, the worker is ended with the reason.
 */
#include "zerran-core/common/mux/client_manager.h"

#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/common.h"
#include "zerran-core/common/mux/errors.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/task/gate.h"
#include "zerran-core/proxy/proxy.h"
#include "zerran-core/transport/internet/dialer.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::common::mux {

namespace asio = boost::asio;

Result<std::shared_ptr<ClientWorker>> DialingWorkerFactory::Create(const asio::any_io_executor& executor) {
  auto dialer = dialer_.lock();
  if (!dialer) return unexpected(NewError("the outbound handler is gone"));
  namespace pipe = transport::pipe;
  // The ends are crossed: the worker writes uplink and reads downlink, while the proxy reads
  // uplink and writes downlink. Each pipe has its own limit of 65536.
  auto uplink = pipe::New(pipe::WithSizeLimit(kPipeLimit));
  auto downlink = pipe::New(pipe::WithSizeLimit(kPipeLimit));
  auto worker = ClientWorker::New(ctx_, executor, transport::Link{downlink.reader, uplink.writer}, strategy_);

  auto outbound = std::make_shared<session::Outbound>();
  outbound->target = net::TCPDestination(net::DomainAddress(std::string(kMuxCoolAddress)), kMuxCoolPort);
  auto ctx = session::ContextWithOutbound(session::ContextWithID(ctx_, session::NewID()), outbound);
  transport::Link link{uplink.reader, downlink.writer};
  // Captures nothing and takes its state as parameters, which the coroutine frame keeps; captures
  // would live in the lambda object, which is gone once Create returns.
  auto run = [](Context ctx, transport::Link link, std::shared_ptr<proxy::Outbound> proxy,
                std::shared_ptr<transport::internet::Dialer> dialer,
                std::shared_ptr<ClientWorker> worker) -> asio::awaitable<void> {
    auto r = co_await proxy->Process(ctx, link, std::move(dialer));
    if (!r) {
      auto err = NewError("failed to handler mux client connection").Base(std::move(r.error()));
      err.WriteToLog(session::ExportIDToError(ctx));
      (void)common::Interrupt(*link.reader);
      (void)common::Interrupt(*link.writer);
      worker->End(std::move(err));
    } else {
      // A normal end leaves the pipes to the worker: End closes done_, and Monitor then shuts the
      // worker's ends of both.
      worker->End(NewError("the mux connection ended"));
    }
  };
  task::Spawn(ctx, executor, run(ctx, link, proxy_, std::move(dialer), worker), [link] {
    (void)common::Interrupt(*link.reader);
    (void)common::Interrupt(*link.writer);
  });
  return worker;
}

asio::awaitable<Result<void>> ClientManager::Dispatch(Context ctx, transport::Link link) {
  const auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < kMaxPickAttempts; ++i) {
    auto worker = picker_.PickAvailable(executor);
    if (!worker) co_return unexpected(std::move(worker.error()));
    // A worker can fill up or close between the pick and this call; it then returns false and the
    // next round picks again. The link is passed by copy, so a refused try leaves it intact.
    if ((*worker)->Dispatch(ctx, executor, link)) co_return Result<void>{};
  }
  co_return unexpected(NewError("unable to find an available mux client").AtWarning());
}

}  // namespace zerran::common::mux
