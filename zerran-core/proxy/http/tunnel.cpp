// The CONNECT tunnel: after the 200 reply the connection carries raw bytes both ways.
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/proxy/http/errors.h"
#include "zerran-core/proxy/http/exchange.h"
#include "zerran-core/proxy/http/server.h"
#include "zerran-core/proxy/relay.h"
#include "zerran-core/proxy/target.h"
#include "zerran-core/transport/internet/handover.h"

namespace zerran::proxy::http {
namespace {

namespace buf = common::buf;
namespace internet = transport::internet;

// Bytes the client sent right behind the CONNECT header go first; the request reader's buffer is
// let go before the tunnel starts.
boost::asio::awaitable<Result<void>> SendEarlyBytes(MessageReader& input, buf::Writer& to) {
  if (input.Buffered() > 0) {
    if (auto w = co_await to.WriteMultiBuffer(input.TakeBuffered()); !w) co_return w;
  }
  input.Release();
  co_return Result<void>{};
}

// Answers the CONNECT and dispatches: a plain stream, so the outbound may give its connection back.
boost::asio::awaitable<Result<Target>> OpenTunnel(const Exchange& ex) {
  if (auto w = co_await buf::WriteAllBytes(
          *ex.conn, {reinterpret_cast<const std::uint8_t*>(kConnectOK.data()), kConnectOK.size()});
      !w) {
    co_return unexpected(NewError("failed to write back OK response").Base(std::move(w.error())));
  }
  // Named, then moved: a temporary beside co_await is not safe with our compiler.
  auto ctx = features::policy::ContextWithBufferPolicy(ex.ctx, ex.policy.Buffer);
  co_return co_await DispatchForConnection(*ex.dispatcher, std::move(ctx), ex.dest);
}

// The client and the connection the outbound gave back, joined in one relay. Neither side is
// half-closed when the other's stream ends, as through the link: both close once both ends are done.
boost::asio::awaitable<Result<void>> RelayJoined(const Exchange& ex, internet::Handover::Given given) {
  // Declared first, so it closes after the relay has stopped its idle check.
  internet::CloseOnExit close_target{given.conn};
  auto executor = co_await boost::asio::this_coro::executor;
  Relay relay(NewError, internet::EarliestTimeouts(ex.policy.Timeouts, given.timeouts), executor, ex.ctx);
  auto to_target = buf::NewWriter(given.conn);
  if (auto sent = co_await SendEarlyBytes(*ex.input, *to_target); !sent) co_return sent;
  auto request =
      relay.Request({.from = buf::NewReader(ex.conn), .to = std::move(to_target), .failure = nullptr, .close_when_done = false});
  auto response = relay.Response(
      {.from = buf::NewReader(std::move(given.conn)), .to = buf::NewWriter(ex.conn), .failure = nullptr, .close_when_done = false});
  co_return co_await relay.Run(std::move(request), std::move(response));
}

// The client and the dispatched link, relayed both ways; a failure also stops the outbound.
boost::asio::awaitable<Result<void>> RelayLink(const Exchange& ex, transport::Link link) {
  auto executor = co_await boost::asio::this_coro::executor;
  Relay relay(NewError, ex.policy.Timeouts, executor, ex.ctx);
  if (auto sent = co_await SendEarlyBytes(*ex.input, *link.writer); !sent) co_return sent;
  auto request = relay.Request({.from = buf::NewReader(ex.conn), .to = link.writer, .failure = nullptr, .close_when_done = true});
  auto response =
      relay.Response({.from = link.reader, .to = buf::NewWriter(ex.conn), .failure = nullptr, .close_when_done = false});
  co_return co_await relay.Run(std::move(request), std::move(response), std::move(link));
}

}  // namespace

boost::asio::awaitable<Result<void>> HandleConnect(Exchange ex) {
  auto opened = co_await OpenTunnel(ex);
  if (!opened) co_return unexpected(std::move(opened.error()));
  if (opened->given) co_return co_await RelayJoined(ex, std::move(*opened->given));
  co_return co_await RelayLink(ex, std::move(opened->link));
}

}  // namespace zerran::proxy::http
