// The routed exchange against a dispatcher of the test's own that hands the outbound's ends to the
// test: the session it dispatches from, datagram boundaries both ways, the deadline, and that
// ending the exchange cuts the outbound's link at once.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/app/dns/dispatched_exchange.h"
#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/common/common.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::app::dns {
namespace {

namespace asio = boost::asio;
namespace buf = common::buf;

// What the exchange dispatched, and the outbound's side of the link.
struct Dispatched {
  std::string inbound_tag;
  bool skip_dns_resolve = false;
  common::net::Destination destination;
  transport::Link outbound;
};

class HandingDispatcher final : public features::PassiveFeature<features::routing::Dispatcher> {
 public:
  asio::awaitable<Result<transport::Link>> Dispatch(common::Context ctx, common::net::Destination dest) override {
    auto up = transport::pipe::New();
    auto down = transport::pipe::New();
    Dispatched d;
    if (auto inbound = common::session::InboundFromContext(ctx)) d.inbound_tag = inbound->tag;
    if (auto content = common::session::ContentFromContext(ctx)) d.skip_dns_resolve = content->skip_dns_resolve;
    d.destination = std::move(dest);
    d.outbound = {up.reader, down.writer};
    {
      std::lock_guard lock(mu_);
      dispatched_ = std::move(d);
    }
    transport::Link inbound{down.reader, up.writer};
    co_return inbound;
  }

  std::optional<Dispatched> Taken() {
    std::lock_guard lock(mu_);
    return std::move(dispatched_);
  }

 private:
  std::mutex mu_;
  std::optional<Dispatched> dispatched_;
};

std::vector<std::uint8_t> BytesOf(std::string_view text) { return {text.begin(), text.end()}; }

buf::Buffer BufferOf(std::string_view text) {
  auto b = buf::Buffer::New();
  b.WriteString(text);
  return b;
}

// The dispatch ran on an engine thread, which lets go of its hold on `io` only after the query has
// its link: `io` runs until nothing holds it, before it goes away (bounded all the same).
void DrainBeforeEnd(asio::io_context& io) {
  io.restart();
  io.run_for(std::chrono::seconds(5));
}

const asio::ip::udp::endpoint kServer(asio::ip::make_address("127.0.0.1"), 53);

TEST(DispatchedExchange, CarriesDatagramsWholeAndCutsTheLinkWhenDone) {
  auto dispatcher = std::make_shared<HandingDispatcher>();
  asio::io_context io;
  auto exchange = zerran::testing::RunCoro(io, OpenDispatchedExchange(dispatcher, {}, "resolver-tag", kServer));
  ASSERT_TRUE(exchange && *exchange) << (exchange ? exchange->error().Text() : "");
  auto taken = dispatcher->Taken();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->inbound_tag, "resolver-tag");
  EXPECT_TRUE(taken->skip_dns_resolve);
  EXPECT_EQ(taken->destination.String(), "udp:127.0.0.1:53");

  auto& ex = **exchange;
  const auto query = BytesOf("question");
  auto sent = zerran::testing::RunCoro(io, ex->Send(query));
  ASSERT_TRUE(sent && *sent);
  auto up = zerran::testing::RunCoro(io, taken->outbound.reader->ReadMultiBuffer());
  ASSERT_TRUE(up && *up);
  ASSERT_EQ((*up)->size(), 1u);
  EXPECT_EQ((**up)[0].String(), "question");

  // Two datagrams that arrive together still come out one at a time.
  buf::MultiBuffer answers;
  answers.push_back(BufferOf("first"));
  answers.push_back(BufferOf("second"));
  auto written = zerran::testing::RunCoro(io, taken->outbound.writer->WriteMultiBuffer(std::move(answers)));
  ASSERT_TRUE(written && *written);
  const auto deadline = DatagramExchange::Clock::now() + std::chrono::seconds(20);
  for (const char* expected : {"first", "second"}) {
    auto got = zerran::testing::RunCoro(io, ex->Receive(deadline));
    ASSERT_TRUE(got && *got) << (got ? got->error().Text() : "");
    EXPECT_EQ(**got, BytesOf(expected));
  }

  // Done: the outbound's read ends now instead of waiting for more queries.
  ex.reset();
  auto after = zerran::testing::RunCoro(io, taken->outbound.reader->ReadMultiBuffer());
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  DrainBeforeEnd(io);
}

TEST(DispatchedExchange, FailsPastTheDeadlineOrWhenTheOutboundCutsTheLink) {
  auto dispatcher = std::make_shared<HandingDispatcher>();
  asio::io_context io;
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "silent");
    auto exchange = zerran::testing::RunCoro(io, OpenDispatchedExchange(dispatcher, {}, "resolver-tag", kServer));
    ASSERT_TRUE(exchange && *exchange);
    auto taken = dispatcher->Taken();
    ASSERT_TRUE(taken);
    if (cut) (void)common::Interrupt(*taken->outbound.writer);
    auto got = zerran::testing::RunCoro(
        io, (**exchange)->Receive(DatagramExchange::Clock::now() + (cut ? std::chrono::seconds(20) : std::chrono::milliseconds(50))));
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_EQ(common::errors::Is(got->error(), std::make_error_code(std::errc::timed_out)), !cut) << got->error().Text();
  }
  DrainBeforeEnd(io);
}

}  // namespace
}  // namespace zerran::app::dns
