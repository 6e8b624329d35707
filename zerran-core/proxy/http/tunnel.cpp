// The CONNECT tunnel: after the 200 reply the connection carries raw bytes both ways.
#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/proxy/http/errors.h"
#include "zerran-core/proxy/http/exchange.h"
#include "zerran-core/proxy/http/server.h"
#include "zerran-core/proxy/target.h"

namespace zerran::proxy::http {
namespace {

namespace buf = common::buf;

// Answers the CONNECT and dispatches: a plain stream, so the outbound may give its connection back.
boost::asio::awaitable<Result<Target>> OpenTunnel(const Exchange& ex) {
  if (auto w = co_await buf::WriteAllBytes(
          *ex.conn, {reinterpret_cast<const std::uint8_t*>(kConnectOK.data()), kConnectOK.size()});
      !w) {
    co_return unexpected(NewError("failed to write back OK response").Base(std::move(w.error())));
  }
  // Named, then moved: a temporary beside co_await is not safe with our compiler.
  auto ctx = features::policy::ContextWithBufferPolicy(ex.ctx, ex.policy.Buffer);
  co_return co_await DispatchTarget(*ex.dispatcher, std::move(ctx), ex.dest);
}

}  // namespace

boost::asio::awaitable<Result<void>> HandleConnect(Exchange ex) {
  auto target = co_await OpenTunnel(ex);
  if (!target) co_return unexpected(std::move(target.error()));
  // Bytes the client sent right behind the CONNECT header go first; the request reader's buffer
  // is let go before the tunnel starts.
  ClientStream client{.reader = buf::NewReader(ex.conn), .writer = buf::NewWriter(ex.conn), .early = {}};
  if (ex.input->Buffered() > 0) client.early = ex.input->TakeBuffered();
  ex.input->Release();
  co_return co_await RelayToTarget(NewError, ex.policy.Timeouts, ex.ctx, std::move(*target), std::move(client));
}

}  // namespace zerran::proxy::http
