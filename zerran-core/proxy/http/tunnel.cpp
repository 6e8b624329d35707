// The CONNECT tunnel: after the 200 reply the connection carries raw bytes both ways.
#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/proxy/http/errors.h"
#include "zerran-core/proxy/http/exchange.h"
#include "zerran-core/proxy/http/server.h"
#include "zerran-core/proxy/relay.h"

namespace zerran::proxy::http {

boost::asio::awaitable<Result<void>> HandleConnect(Exchange ex) {
  namespace buf = common::buf;
  if (auto w = co_await buf::WriteAllBytes(
          *ex.conn, {reinterpret_cast<const std::uint8_t*>(kConnectOK.data()), kConnectOK.size()});
      !w) {
    co_return unexpected(NewError("failed to write back OK response").Base(std::move(w.error())));
  }

  // The executor is fetched on its own: temporaries beside a co_await are not safe with our compiler.
  auto executor = co_await boost::asio::this_coro::executor;
  Relay relay(NewError, ex.policy.Timeouts, executor, ex.ctx);

  auto ctx = features::policy::ContextWithBufferPolicy(ex.ctx, ex.policy.Buffer);
  auto link = co_await ex.dispatcher->Dispatch(ctx, ex.dest);
  if (!link) co_return unexpected(std::move(link.error()));

  // Bytes the client sent right behind the CONNECT header go first.
  if (ex.input->Buffered() > 0) {
    if (auto w = co_await link->writer->WriteMultiBuffer(ex.input->TakeBuffered()); !w) co_return w;
  }
  ex.input->Release();

  auto request = relay.Request(
      {.from = buf::NewReader(ex.conn), .to = link->writer, .failure = nullptr, .close_when_done = true});
  auto response = relay.Response(
      {.from = link->reader, .to = buf::NewWriter(ex.conn), .failure = nullptr, .close_when_done = false});
  transport::Link dispatched = *link;
  co_return co_await relay.Run(std::move(request), std::move(response), std::move(dispatched));
}

}  // namespace zerran::proxy::http
