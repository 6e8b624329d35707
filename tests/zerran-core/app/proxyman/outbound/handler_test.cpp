// When an outbound handler multiplexes: its concurrency is checked at construction, and a request
// goes over mux when mux is enabled or the request prefers it and the handler has mux settings.
#include "zerran-core/app/proxyman/outbound/handler.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support/coro.h"
#include "tests/zerran-core/core/test_features.pb.h"
#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/proxy/proxy.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::app::proxyman::outbound {
namespace {

namespace asio = boost::asio;
namespace net = common::net;
namespace pb = core::app::proxyman;

// An outbound protocol that notes the target of each connection it carries and echoes it.
class NotingOutbound final : public proxy::Outbound {
 public:
  // Echoes the link until its reader ends. The target is noted before the signal is closed, so
  // whoever waits on the signal finds at least one entry in the list.
  asio::awaitable<Result<void>> Process(common::Context ctx, transport::Link link,
                                        std::shared_ptr<transport::internet::Dialer>) override {
    targets.push_back(common::session::OutboundFromContext(ctx)->target.String());
    (void)started->Close();
    co_return co_await common::buf::Copy(link.reader, link.writer);
  }
  std::vector<std::string> targets;
  std::shared_ptr<common::signal::done::Instance> started = common::signal::done::New();
};

// Holds the outbound created most recently, which is the test's only way to an object that the
// handler builds internally. A static inside a function is made on first use, so it does not
// depend on the order in which globals are initialized.
std::shared_ptr<NotingOutbound>& LastOutbound() {
  static std::shared_ptr<NotingOutbound> last;
  return last;
}

// Registration runs before main as a side effect of initializing this constant. From then on,
// proxy settings of type FakeFeature produce a NotingOutbound.
const bool noting_outbound_registered = common::RegisterConfig<test::FakeFeature>(
    [](const common::Context&, const test::FakeFeature&) -> Result<common::ObjectPtr> {
      LastOutbound() = std::make_shared<NotingOutbound>();
      return LastOutbound();
    });

// Without a mux config the sender settings stay unset. That is a different case from settings with
// mux switched off, which a request can still override by preferring mux.
core::OutboundHandlerConfig HandlerConfig(std::optional<pb::MultiplexingConfig> mux) {
  core::OutboundHandlerConfig c;
  c.set_tag("proxy");
  *c.mutable_proxy_settings() = common::serial::ToTypedMessage(test::FakeFeature());
  if (mux) {
    pb::SenderConfig sender;
    *sender.mutable_multiplex_settings() = *mux;
    *c.mutable_sender_settings() = common::serial::ToTypedMessage(sender);
  }
  return c;
}

pb::MultiplexingConfig Mux(bool enabled, std::uint32_t concurrency) {
  pb::MultiplexingConfig m;
  m.set_enabled(enabled);
  m.set_concurrency(concurrency);
  return m;
}

TEST(OutboundHandlerMuxTest, ConcurrencyIsCheckedAtConstruction) {
  auto instance = core::Instance::New(core::Config());
  ASSERT_TRUE(instance) << instance.error().Text();
  // Concurrency must lie between 1 and 1024, and the check applies even with mux off: 1025 is
  // refused although enabled is false.
  const struct Case {
    pb::MultiplexingConfig mux;
    std::string error;  // empty: builds
  } cases[] = {
      {Mux(true, 0), "invalid mux concurrency: 0"},
      {Mux(false, 1025), "invalid mux concurrency: 1025"},
      {Mux(true, 1), ""},
      {Mux(true, 1024), ""},
      {Mux(false, 8), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mux.ShortDebugString());
    auto h = Handler::New((*instance)->Context(), HandlerConfig(c.mux));
    if (c.error.empty()) {
      EXPECT_TRUE(h) << h.error().Text();
    } else {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().Text(), "app/proxyman/outbound: " + c.error);
    }
  }
}

TEST(OutboundHandlerMuxTest, RequestsGoOverMuxWhenEnabledOrPreferred) {
  const std::string request = "tcp:127.0.0.1:8080";
  // A request carried over mux reaches the protocol under this fixed target, while its real
  // destination travels inside the mux connection. Comparing targets thus tells the two paths
  // apart.
  const std::string mux = "tcp:v1.mux.cool:9527";
  const struct Case {
    const char* name;
    std::optional<pb::MultiplexingConfig> settings;
    bool prefer;
    std::string carried;  // the target the protocol is run for
  } cases[] = {
      {"no mux settings", std::nullopt, false, request},
      {"no mux settings, preferred", std::nullopt, true, request},
      {"mux off", Mux(false, 4), false, request},
      {"mux off, preferred", Mux(false, 4), true, mux},
      {"mux on", Mux(true, 4), false, mux},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto instance = core::Instance::New(core::Config());
    ASSERT_TRUE(instance) << instance.error().Text();
    auto h = Handler::New((*instance)->Context(), HandlerConfig(c.settings));
    ASSERT_TRUE(h) << h.error().Text();
    // Handler construction has just run the registered creator, so this is the outbound of the
    // current case. Taking it earlier would give the previous case's object, or null in the first.
    auto outbound = LastOutbound();
    auto target = std::make_shared<common::session::Outbound>();
    target->target = net::TCPDestination(net::ParseAddress("127.0.0.1"), 8080);
    auto ctx = common::session::ContextWithOutbound((*instance)->Context(), target);
    // The preference is carried by the context, so it belongs to this request and leaves the
    // handler's settings alone.
    if (c.prefer) ctx = common::session::ContextWithMuxPrefered(ctx, true);

    asio::io_context io;
    // The writing end of the first pipe is closed before the dispatch, so the request has no body
    // and a direct echo finishes at once.
    auto up = transport::pipe::New();
    auto down = transport::pipe::New();
    (void)up.writer->Close();
    // Everything is passed as a parameter and nothing captured. Parameters are copied into the
    // coroutine frame, while captures would live in a temporary lambda object that may be gone
    // when the coroutine resumes.
    auto carried = testing::RunCoro(io, [](std::shared_ptr<Handler> h, common::Context ctx, transport::Link link,
                                           std::shared_ptr<NotingOutbound> outbound) -> asio::awaitable<std::string> {
      co_await h->Dispatch(ctx, link);
      // The signal, not the return of Dispatch, marks the moment when a target has been recorded,
      // which matters when mux runs the protocol in a coroutine of its own.
      co_await outbound->started->Wait();
      co_return outbound->targets.at(0);
    }(*h, ctx, transport::Link{up.reader, down.writer}, outbound));
    ASSERT_TRUE(carried);
    EXPECT_EQ(*carried, c.carried);
    // Closing the handler ends its mux connections; every coroutine it started ends.
    (void)(*h)->Close();
    // A context that has run out of work stays stopped, and running it again would return at once
    // without this restart.
    io.restart();
    io.run_for(std::chrono::seconds(10));
    // The context counts as stopped only if its work ran out. If the ten seconds pass with a
    // coroutine still waiting, it does not.
    EXPECT_TRUE(io.stopped()) << "coroutines were left running";
  }
}

}  // namespace
}  // namespace zerran::app::proxyman::outbound
