#include "zerran-core/proxy/blackhole/blackhole.h"

#include <chrono>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/proxy/blackhole/config.pb.h"
#include "zerran-core/proxy/freedom/config.pb.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::proxy::blackhole {
namespace {

namespace pb = core::proxy::blackhole;
using boost::asio::awaitable;
using common::errors::Errc;
using Clock = std::chrono::steady_clock;

// What the client side of the link saw: everything before the first error, and that error.
struct Seen {
  std::string data;
  bool interrupted = false;
};

awaitable<Seen> Drain(std::shared_ptr<transport::pipe::Reader> r) {
  Seen seen;
  for (;;) {
    auto mb = co_await r->ReadMultiBuffer();
    if (!mb) {
      seen.interrupted = common::errors::Is(mb.error(), Errc::closed_pipe);
      co_return seen;
    }
    seen.data += common::buf::String(*mb);
  }
}

struct Outcome {
  Seen seen;
  Clock::duration took;
};

Outcome RunBlock(std::shared_ptr<const Response> response) {
  boost::asio::io_context io;
  auto up = transport::pipe::New();
  auto down = transport::pipe::New();
  Handler handler(std::move(response));
  std::optional<Seen> seen;
  boost::asio::co_spawn(io, Drain(down.reader), [&](std::exception_ptr, Seen s) { seen = std::move(s); });
  const auto start = Clock::now();
  auto r = testing::RunCoro(io, handler.Process(common::Context(), {up.reader, down.writer}, nullptr));
  const auto took = Clock::now() - start;
  EXPECT_TRUE(r && *r);
  io.run_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(seen.has_value());
  return {seen.value_or(Seen{}), took};
}

TEST(BlackholeTest, HTTPResponseWritesTheRefusalWaitsThenInterrupts) {
  const auto out = RunBlock(std::make_shared<HTTPResponse>());
  EXPECT_EQ(out.seen.data,
            "HTTP/1.1 403 Forbidden\nConnection: close\nCache-Control: max-age=3600, public\nContent-Length: 0\n\n\n");
  EXPECT_EQ(out.seen.data.size(), 97u);
  EXPECT_TRUE(out.seen.interrupted);
  // The grace second gives the client time to read the refusal before the link is cut.
  EXPECT_GE(out.took, std::chrono::milliseconds(900));
}

TEST(BlackholeTest, NoneResponseInterruptsAtOnce) {
  const auto out = RunBlock(std::make_shared<NoneResponse>());
  EXPECT_EQ(out.seen.data, "");
  EXPECT_TRUE(out.seen.interrupted);
  EXPECT_LT(out.took, std::chrono::milliseconds(500));
}

TEST(BlackholeConfigTest, ResponseRecordPicksTheResponse) {
  pb::Config none_typed, http_typed, unset, wrong, unknown;
  *none_typed.mutable_response() = common::serial::ToTypedMessage(pb::NoneResponse());
  *http_typed.mutable_response() = common::serial::ToTypedMessage(pb::HTTPResponse());
  *wrong.mutable_response() = common::serial::ToTypedMessage(core::proxy::freedom::Config());
  unknown.mutable_response()->set_type("zerran.core.proxy.blackhole.NoSuchResponse");

  auto is_none = [](const auto& r) { return r && dynamic_cast<const NoneResponse*>(r->get()) != nullptr; };
  auto is_http = [](const auto& r) { return r && dynamic_cast<const HTTPResponse*>(r->get()) != nullptr; };
  EXPECT_TRUE(is_none(GetInternalResponse(unset)));
  EXPECT_TRUE(is_none(GetInternalResponse(none_typed)));
  EXPECT_TRUE(is_http(GetInternalResponse(http_typed)));
  auto w = GetInternalResponse(wrong);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "proxy/blackhole: not a response config: zerran.core.proxy.freedom.Config");
  EXPECT_FALSE(GetInternalResponse(unknown));
}

TEST(BlackholeConfigTest, RegisteredAsAnOutbound) {
  auto inst = core::Instance::New(core::Config());
  ASSERT_TRUE(inst) << inst.error().Text();
  pb::Config config;
  *config.mutable_response() = common::serial::ToTypedMessage(pb::HTTPResponse());
  auto obj = core::CreateObject(inst->get(), config);
  ASSERT_TRUE(obj) << obj.error().Text();
  EXPECT_NE(std::dynamic_pointer_cast<Handler>(*obj), nullptr);
}

}  // namespace
}  // namespace zerran::proxy::blackhole
