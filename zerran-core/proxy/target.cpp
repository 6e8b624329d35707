/*
 * Chooses where an inbound's byte stream goes and runs the relay to it. DispatchTarget returns a
 * Target that holds either the connection the outbound gave back or the dispatched link, and the
 * accessors hide which one it is. RelayToTarget then writes the bytes already read from the client
 * and joins both directions until the relay ends.
 */
#include "zerran-core/proxy/target.h"

#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/proxy/relay.h"

namespace zerran::proxy {

namespace buf = common::buf;
namespace internet = transport::internet;

std::shared_ptr<buf::Writer> Target::Writer() const {
  if (!given) return link.writer;
  // A writer that came with the connection is preferred; the bare connection is wrapped only when
  // there is none.
  return given->writer ? given->writer : buf::NewWriter(given->conn);
}

std::shared_ptr<buf::Reader> Target::Reader() const {
  if (!given) return link.reader;
  return given->reader ? given->reader : buf::NewDialedReader(given->conn);
}

std::shared_ptr<buf::Reader> Target::ReplyReader() const {
  // Only a connection given back without its own reader gets the reply form; a supplied reader or
  // the link's reader is used as it is.
  if (given && !given->reader) return buf::NewReplyReader(given->conn);
  return Reader();
}

features::policy::Timeout Target::Timeouts(const features::policy::Timeout& inbound) const {
  // With an inbound limit of 300 seconds and 120 for the same field of the given connection, the
  // result is 120. Through the link, the inbound's values stand alone.
  return given ? internet::EarliestTimeouts(inbound, given->timeouts) : inbound;
}

boost::asio::awaitable<Result<Target>> DispatchTarget(features::routing::Dispatcher& dispatcher, common::Context ctx,
                                                      common::net::Destination dest, bool plain_stream) {
  // Without a handover in the context the outbound is never asked for its connection, so the link
  // is the only possible result.
  if (!plain_stream) {
    auto link = co_await dispatcher.Dispatch(std::move(ctx), std::move(dest));
    if (!link) co_return unexpected(std::move(link.error()));
    co_return Target{.given = std::nullopt, .link = std::move(*link)};
  }
  auto handover = std::make_shared<internet::Handover>();
  // Named, then moved: a temporary beside co_await is not safe with our compiler.
  auto asking = internet::ContextWithHandover(ctx, handover);
  auto link = co_await dispatcher.Dispatch(std::move(asking), std::move(dest));
  if (!link) co_return unexpected(std::move(link.error()));
  // A dispatcher that did not take the request has refused it, so no later dispatch can.
  handover->Refuse();
  if (!handover->Bound()) co_return Target{.given = std::nullopt, .link = std::move(*link)};
  // The request was taken, but the outcome may still be empty; the link, kept until now, then
  // serves as the target.
  auto given = co_await handover->Outcome();
  // Given: the outbound has ended its side of the link already.
  if (given) co_return Target{.given = std::move(given), .link = {}};
  co_return Target{.given = std::nullopt, .link = std::move(*link)};
}

boost::asio::awaitable<Result<void>> RelayToTarget(common::errors::Origin origin,
                                                   const features::policy::Timeout& timeouts, common::Context ctx,
                                                   Target target, ClientStream client, StreamFailures failures) {
  const bool joined = target.given.has_value();
  // Declared before the relay, so a connection given back closes after the idle check has stopped.
  internet::CloseOnExit close_target{target.Conn()};
  auto executor = co_await boost::asio::this_coro::executor;
  Relay relay(origin, target.Timeouts(timeouts), executor, std::move(ctx));
  // Taken once and kept, because over a plain connection each call would make a new end; the early
  // bytes and the relay share this writer.
  auto to_target = target.Writer();
  // Written before the relay starts, so these bytes precede whatever is read from the client next.
  // A failure here returns unwrapped, and the relay does not run.
  if (!client.early.empty()) {
    if (auto w = co_await to_target->WriteMultiBuffer(std::move(client.early)); !w) co_return w;
  }
  auto request = relay.Request({.from = std::move(client.reader),
                                .to = std::move(to_target),
                                .failure = failures.request,
                                .close_when_done = !joined});
  auto response = relay.Response({.from = target.Reader(),
                                  .to = std::move(client.writer),
                                  .failure = failures.response,
                                  .close_when_done = false});
  // The link is handed over last, after its reader and writer have been taken from it; with a
  // connection given back it is empty.
  co_return co_await relay.Run(std::move(request), std::move(response), std::move(target.link));
}

}  // namespace zerran::proxy
