/*
 * Carries a query's datagrams over a link from the routing dispatcher instead of a socket.
 * OpenDispatchedExchange prepares a session context, runs the dispatch on an engine executor and
 * wraps the resulting link in a LinkExchange. That exchange writes each message as one buffer and
 * hands out the buffers it reads one at a time, in order. The link's reader must support timed
 * reads, since Receive has to give up at a deadline.
 */
#include "zerran-core/app/dns/dispatched_exchange.h"

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/app/dns/errors.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/common.h"
#include "zerran-core/common/runtime/io_pool.h"
#include "zerran-core/common/session/context.h"

namespace zerran::app::dns {
namespace {

namespace asio = boost::asio;
namespace buf = common::buf;

common::net::Address AddressOf(const asio::ip::address& ip) {
  if (ip.is_v4()) {
    const auto b = ip.to_v4().to_bytes();
    return common::net::IPAddress(b);
  }
  const auto b = ip.to_v6().to_bytes();
  return common::net::IPAddress(b);
}

// The query's end of a routed link: each Buffer written is one datagram, each Buffer read is one.
class LinkExchange final : public DatagramExchange {
 public:
  LinkExchange(transport::Link link, std::shared_ptr<buf::TimeoutReader> reader)
      : link_(std::move(link)), reader_(std::move(reader)) {}
  // Interrupting both directions ends the outbound's session now rather than at its idle timer.
  ~LinkExchange() override {
    (void)common::Interrupt(*link_.reader);
    (void)common::Interrupt(*link_.writer);
  }
  // A copy's destructor would interrupt the link while the original still uses it.
  LinkExchange(const LinkExchange&) = delete;
  LinkExchange& operator=(const LinkExchange&) = delete;

  asio::awaitable<Result<void>> Send(std::span<const std::uint8_t> message) override {
    // Refused rather than split, because each buffer counts as a datagram and two halves would
    // arrive as two broken queries.
    if (message.size() > static_cast<std::size_t>(buf::Size)) {
      co_return unexpected(NewError("query of ", message.size(), " bytes does not fit one datagram buffer"));
    }
    buf::MultiBuffer datagram;
    datagram.push_back(buf::Buffer::New());
    datagram.back().Write(message);
    auto written = co_await link_.writer->WriteMultiBuffer(std::move(datagram));
    if (!written) co_return unexpected(NewError("cannot send through the routed link").Base(std::move(written.error())));
    co_return Result<void>{};
  }

  asio::awaitable<Result<std::vector<std::uint8_t>>> Receive(Clock::time_point deadline) override {
    // One read may bring several datagrams or only empty buffers, so the loop runs until at least
    // one is queued. Datagrams left from an earlier read are returned without reading or checking
    // the deadline.
    while (received_.empty()) {
      // Worked out anew on each pass, so empty reads use up the time instead of restarting it.
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) co_return unexpected(Error(std::make_error_code(std::errc::timed_out)));
      auto got = co_await reader_->ReadMultiBufferTimeout(left);
      if (!got) {
        // Back to the check above, which turns a used-up deadline into the timed_out error callers
        // expect.
        if (common::errors::Is(got.error(), common::errors::make_error_code(common::errors::Errc::read_timeout))) continue;
        co_return unexpected(NewError("the routed link ended").Base(std::move(got.error())));
      }
      for (auto& b : *got) {
        if (!b.IsEmpty()) received_.push_back(std::move(b));
      }
    }
    // The bytes are copied out before pop_front destroys the buffer that holds them.
    const auto bytes = received_.front().Bytes();
    std::vector<std::uint8_t> datagram(bytes.begin(), bytes.end());
    received_.pop_front();
    co_return datagram;
  }

 private:
  transport::Link link_;
  // The same object as link_.reader, seen through the interface that can wait with a timeout.
  std::shared_ptr<buf::TimeoutReader> reader_;
  std::deque<buf::Buffer> received_;
};

}  // namespace

// Parameters are taken by value because the coroutine may run after the caller's own objects are
// gone.
asio::awaitable<Result<std::unique_ptr<DatagramExchange>>> OpenDispatchedExchange(
    std::shared_ptr<features::routing::Dispatcher> dispatcher, common::Context ctx, std::string inbound_tag,
    asio::ip::udp::endpoint server) {
  auto inbound = std::make_shared<common::session::Inbound>();
  inbound->tag = std::move(inbound_tag);
  ctx = common::session::ContextWithID(ctx, common::session::NewID());
  ctx = common::session::ContextWithInbound(ctx, std::move(inbound));
  // The server is an address already: routing its queries never asks the resolver again.
  auto content = std::make_shared<common::session::Content>();
  content->skip_dns_resolve = true;
  ctx = common::session::ContextWithContent(ctx, std::move(content));
  auto destination = common::net::UDPDestination(AddressOf(server.address()), server.port());

  // Dispatching on an engine thread keeps the routing task and the outbound there, whatever thread
  // the query runs on.
  // Each part is named before the co_await: temporaries inside it are what our compiler mishandles.
  auto dispatch = dispatcher->Dispatch(std::move(ctx), std::move(destination));
  const auto engine_thread = common::runtime::NextExecutor();
  auto dispatched = asio::co_spawn(engine_thread, std::move(dispatch), asio::use_awaitable);
  auto link = co_await std::move(dispatched);
  if (!link) co_return unexpected(NewError("cannot route the query").Base(std::move(link.error())));
  // Must come before the link is moved into the exchange below.
  auto reader = std::dynamic_pointer_cast<buf::TimeoutReader>(link->reader);
  // No LinkExchange owns the link yet, so its destructor cannot end the session and both
  // directions are interrupted by hand.
  if (!reader) {
    (void)common::Interrupt(*link->reader);
    (void)common::Interrupt(*link->writer);
    co_return unexpected(NewError("the routed link cannot wait for a deadline"));
  }
  co_return std::make_unique<LinkExchange>(std::move(*link), std::move(reader));
}

}  // namespace zerran::app::dns
