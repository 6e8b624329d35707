/*
 * Drives DefaultDispatcher from end to end: a Client coroutine plays the requesting side, the
 * dispatcher sniffs and picks an outbound, and a fake handler plays the far side and records what
 * reached it. Each test shapes the request context, runs the client on a local io_context until
 * the answer ends, then compares the answer text, the handler's and router's records, the captured
 * log and the traffic counters. The fixture's fakes live for one whole test, so tests that loop
 * over cases clear the call counts between runs. The last two tests build their own dispatcher,
 * one inside a core instance and one meant to abort.
 */
#include "zerran-core/app/dispatcher/default.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "support/capture_log.h"
#include "support/client_hello.h"
#include "support/coro.h"
#include "zerran-core/app/dispatcher/cached_reader.h"
#include "zerran-core/app/dispatcher/config.pb.h"
#include "zerran-core/app/stats/config.pb.h"
#include "zerran-core/app/stats/stats.h"
#include "zerran-core/common/log/log.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/transport/internet/handover.h"

namespace zerran::app::dispatcher {
namespace {

using namespace testing;
using common::net::Destination;
using common::net::DomainAddress;
using common::net::ParseAddress;
using common::net::TCPDestination;
using common::net::UDPDestination;

// The client side of one request: optionally waits for the server's first bytes, writes its
// chunks (with a pause between them), closes, and reads the answer to its end.
struct Client {
  // Each chunk is one write to the link, so splitting a request here decides how it is cut up for
  // the sniffer.
  std::vector<std::string> chunks;
  bool read_first = false;
  // Spent before every chunk but the first: two chunks mean one pause of 20 ms, which lets the
  // dispatcher see the first chunk alone.
  std::chrono::milliseconds gap{20};

  // The coroutine keeps a pointer to this Client, so the Client must live until the coroutine
  // ends. A temporary is fine when Run is called inside the same full expression as RunCoro. A
  // refused dispatch is reported as a test failure and yields an empty string.
  boost::asio::awaitable<std::string> Run(features::routing::Dispatcher& d, common::Context ctx, Destination dest) const {
    auto link = co_await d.Dispatch(std::move(ctx), std::move(dest));
    EXPECT_TRUE(link);
    if (!link) co_return "";
    std::string got;
    // Reading before writing makes the client silent during sniffing; it sends nothing until the
    // handler's greeting has come through the link.
    if (read_first) {
      auto mb = co_await link->reader->ReadMultiBuffer();
      if (mb) got += buf::String(*mb);
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (i > 0) co_await Sleep(gap);
      (void)co_await link->writer->WriteMultiBuffer(FromString(chunks[i]));
    }
    (void)common::Close(*link->writer);
    // Appends, because the read_first branch may already have taken the greeting. The writer is
    // closed by now, which is what lets a handler that reads the request to its end finish and
    // close the answer.
    got += co_await ReadAll(*link->reader);
    co_return got;
  }
};

// Builds a context whose sniffing request lists the protocols that may replace the destination. An
// empty list still sniffs, but nothing may then be overridden.
common::Context Sniffing(std::vector<std::string> override_for, bool metadata_only = false) {
  auto content = std::make_shared<session::Content>();
  content->sniffing_request = {std::move(override_for), true, metadata_only};
  return session::ContextWithContent(common::Context(), content);
}

// Built from iterators, so zero bytes inside a binary hello are kept.
std::string Text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Holds one dispatcher wired to fakes that the tests can reconfigure through shared pointers after
// construction. GoogleTest builds a new fixture for each test, so counts, counters and routes
// don't leak from one test to the next.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first handler added is the default.
    (void)outbounds->AddHandler({}, direct);
    (void)outbounds->AddHandler({}, proxy);
    (void)outbounds->AddHandler({}, api);
  }

  // Tells a client that did not finish ("<unfinished>") from one whose link ended without an
  // answer (""), so a hang cannot pass for an ended link.
  std::string Run(const Client& client, common::Context ctx, Destination dest) {
    auto got = zerran::testing::RunCoro(io, client.Run(*dispatcher, std::move(ctx), std::move(dest)));
    return got.value_or("<unfinished>");
  }

  // Declared first and therefore destroyed last, after the dispatcher and the handlers that may
  // have work on it.
  boost::asio::io_context io;
  zerran::testing::CaptureLog log;
  std::shared_ptr<FakeHandler> direct = std::make_shared<FakeHandler>("direct", "from direct");
  std::shared_ptr<FakeHandler> proxy = std::make_shared<FakeHandler>("proxy", "from proxy");
  std::shared_ptr<FakeHandler> api = std::make_shared<FakeHandler>("api", "from api");
  std::shared_ptr<FakeOutboundManager> outbounds = std::make_shared<FakeOutboundManager>();
  // Routes to proxy while the default handler is direct, so an answer "from proxy" shows that the
  // router's choice was used and not the fallback.
  std::shared_ptr<FakeRouter> router = std::make_shared<FakeRouter>("proxy");
  std::shared_ptr<FakePolicy> policy = std::make_shared<FakePolicy>();
  std::shared_ptr<stats::Manager> counters = std::make_shared<stats::Manager>();
  // Must stay below the four members it takes, since members are initialised in the order of
  // declaration.
  std::shared_ptr<DefaultDispatcher> dispatcher = std::make_shared<DefaultDispatcher>(outbounds, router, policy, counters);
};

TEST_F(DispatcherTest, OverrideByServerNameKeepsTheFirstBytes) {
  const auto hello = zerran::testing::BuildClientHello("www.example.com");
  struct Case {
    std::vector<std::string> override_for;
    Destination want;
  };
  const Destination ip = TCPDestination(ParseAddress("1.2.3.4"), 443);
  const std::vector<Case> cases = {
      {{"tls"}, TCPDestination(DomainAddress("www.example.com"), 443)},
      {{"http", "tls"}, TCPDestination(DomainAddress("www.example.com"), 443)},
      {{"http"}, ip},
      {{}, ip},
  };
  for (const auto& c : cases) {
    // The handler is shared by all cases; without the reset the second case would count 2.
    proxy->calls = 0;
    const std::string answer = Run(Client{.chunks = {Text(hello), "early data"}}, Sniffing(c.override_for), ip);
    EXPECT_EQ(answer, "from proxy");
    ASSERT_EQ(proxy->calls, 1);
    // An override replaces the address alone; port 443 comes from the original destination.
    EXPECT_EQ(proxy->target, c.want);
    EXPECT_EQ(proxy->protocol, "tls");
    // The hello was read once by the sniffer, so this shows it is replayed ahead of the later
    // chunk, with nothing lost or doubled.
    EXPECT_EQ(proxy->received, Text(hello) + "early data");
    // The router sees the destination after the override, so it gets a domain only where the name
    // was taken over.
    EXPECT_EQ(router->domain, c.want.address.Family().IsDomain() ? "www.example.com" : "");
    EXPECT_EQ(router->port, 443);
    EXPECT_EQ(router->protocol, "tls");
  }
  // Checked after the loop because the log gathers lines from all cases: the domain detour comes
  // from the first two, the address detour from the last two.
  EXPECT_TRUE(log.Contains("[Info] app/dispatcher: sniffed domain: www.example.com"));
  EXPECT_TRUE(log.Contains("[Info] app/dispatcher: taking detour [proxy] for [tcp:www.example.com:443]"));
  EXPECT_TRUE(log.Contains("[Info] app/dispatcher: taking detour [proxy] for [tcp:1.2.3.4:443]"));
}

// A sniffed name routes the connection; one that is not a plain host name would be routed by one

// An inbound asking for the outbound's connection waits for an answer before it relays anything;
// a handler that carries the link itself (every one but the direct outbound's) must not leave it
// waiting for the link to end.
TEST_F(DispatcherTest, AHandlerThatCarriesTheLinkDeclinesAtOnce) {
  auto handover = std::make_shared<transport::internet::Handover>();
  // The result has two layers. No outer value means the coroutine did not finish in two seconds,
  // no inner value means the dispatch failed or the handover was not bound, and the bool says
  // whether the handover gave a result. The lambda captures nothing and takes its arguments as
  // parameters, which the coroutine frame keeps across suspensions.
  auto outcome = zerran::testing::RunCoro(
      io,
      [](DefaultDispatcher& d, std::shared_ptr<transport::internet::Handover> h)
          -> boost::asio::awaitable<std::optional<bool>> {
        auto link = co_await d.Dispatch(transport::internet::ContextWithHandover(common::Context(), h),
                                        TCPDestination(ParseAddress("1.2.3.4"), 80));
        if (!link) co_return std::nullopt;
        h->Refuse();
        if (!h->Bound()) co_return std::nullopt;
        // Awaited while the link is still open. The fake handler reads until the writer closes, so
        // an outcome that came only at the end of the link would never arrive here and the time
        // limit would run out.
        auto given = co_await h->Outcome();
        (void)common::Close(*link->writer);
        co_return given.has_value();
      }(*dispatcher, handover),
      std::chrono::seconds(2));
  ASSERT_TRUE(outcome.has_value()) << "the inbound was left waiting";
  ASSERT_TRUE(outcome->has_value()) << "the dispatcher did not take the request";
  // The first dereference opens the time limit layer, the second the bound layer; false means the
  // wait ended without a connection being given.
  EXPECT_FALSE(**outcome);
  EXPECT_EQ(proxy->calls, 1);
}

// name (everything after a NUL) and dialled as another (what comes before it), or forge log lines.
TEST_F(DispatcherTest, NamesThatAreNotHostNamesDoNotOverride) {
  using namespace std::string_literals;
  const Destination ip = TCPDestination(ParseAddress("10.0.0.1"), 443);
  struct Case {
    std::string name;
    std::string first_bytes;
  };
  // The s suffix matters in the second case: a plain literal would be cut at the NUL, and the
  // request would end after "localhost".
  const Case cases[] = {
      {"server name with a line feed", Text(zerran::testing::BuildClientHello("evil\n[Info] forged.example"))},
      {"Host with a NUL", "GET / HTTP/1.1\r\nHost: localhost\0.allowed.example\r\n\r\n"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy->calls = 0;
    // Both protocols are allowed to override, so an unchanged target can only come from the name
    // being turned down, not from the list.
    EXPECT_EQ(Run(Client{.chunks = {c.first_bytes}}, Sniffing({"http", "tls"}), ip), "from proxy");
    ASSERT_EQ(proxy->calls, 1);
    EXPECT_EQ(proxy->target, ip);
    EXPECT_EQ(router->domain, "");
  }
  // Every line the log got is one line, the line feed written as an escape.
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  // The doubled backslash makes the test look for the four characters \x0a in the log, not for a
  // real line feed.
  EXPECT_TRUE(log.Contains("not overriding: evil\\x0a[Info] forged.example"));
}

// The first chunk is "GE", which is too short to decide, so the sniffer has to read again instead
// of giving up on HTTP.
TEST_F(DispatcherTest, HTTPMethodSplitAcrossReads) {
  // The first read brings two letters of the method only; the second brings the host.
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: Example.ORG:8080\r\n\r\n";
  const std::string answer = Run(Client{.chunks = {request.substr(0, 2), request.substr(2)}}, Sniffing({"http"}),
                                 TCPDestination(ParseAddress("10.0.0.1"), 80));
  EXPECT_EQ(answer, "from proxy");
  // The Host value is lower-cased and its port 8080 is dropped; port 80 of the original
  // destination stays.
  EXPECT_EQ(proxy->target, TCPDestination(DomainAddress("example.org"), 80));
  EXPECT_EQ(proxy->protocol, "http1");
  EXPECT_EQ(proxy->received, request);
}

// Client and sniffer would wait for each other here if sniffing had no limit: the client writes
// only after the greeting, and the greeting comes only after an outbound is chosen.
TEST_F(DispatcherTest, SilentClientKeepsItsDestination) {
  // The server speaks first: after the sniffing attempts the request goes out as it came.
  const Destination dest = TCPDestination(ParseAddress("192.0.2.7"), 25);
  const std::string answer =
      Run(Client{.chunks = {"EHLO me\r\n"}, .read_first = true}, Sniffing({"http", "tls"}), dest);
  EXPECT_EQ(answer, "from proxy");
  EXPECT_EQ(proxy->target, dest);
  EXPECT_EQ(proxy->protocol, "");
  EXPECT_EQ(proxy->received, "EHLO me\r\n");
}

// The Host line starts at byte 3025 (16 for the request line, 7 for the header name, 3000 of
// padding, 2 for the line end), beyond what the sniffer looks at. Giving up must still pass the
// whole request on.
TEST_F(DispatcherTest, UndecidedFullBufferIsRoutedUnchangedWithAllBytes) {
  // An HTTP request whose headers fill more than the sniffing buffer before any Host line.
  std::string request = "GET / HTTP/1.1\r\nX-Pad: " + std::string(3000, 'a') + "\r\nHost: late.example\r\n\r\n";
  const Destination dest = TCPDestination(ParseAddress("10.0.0.2"), 80);
  Run(Client{.chunks = {request}}, Sniffing({"http"}), dest);
  EXPECT_EQ(proxy->target, dest);
  EXPECT_EQ(proxy->protocol, "");
  EXPECT_EQ(proxy->received, request);
}

// The payload is a complete TLS hello and tls is in the list, so only the UDP network keeps it
// from being recognised.
TEST_F(DispatcherTest, DatagramsOnlyGetMetadataSniffing) {
  const auto hello = zerran::testing::BuildClientHello("dns.example");
  const Destination dest = UDPDestination(ParseAddress("8.8.8.8"), 53);
  Run(Client{.chunks = {Text(hello)}}, Sniffing({"tls"}), dest);
  ASSERT_EQ(proxy->calls, 1);
  EXPECT_EQ(proxy->target, dest);
  EXPECT_EQ(proxy->protocol, "");
  // The handler got a reader that was not wrapped for content sniffing.
  EXPECT_EQ(std::dynamic_pointer_cast<CachedReader>(proxy->reader), nullptr);
  EXPECT_EQ(proxy->received, Text(hello));
}

// Walks through the order of choice: a forced tag first, then the router, then the default
// handler. An unknown routed tag falls back to the default, while an unknown forced tag ends the
// link.
TEST_F(DispatcherTest, RouteChoices) {
  struct Case {
    std::string name;
    std::string route;         // "" : the router cannot decide
    std::string forced;        // platform detour
    // When false, the dispatcher is built with a null router and goes straight to the default
    // handler.
    bool with_router = true;
    std::string want_handler;  // "" : none
    std::string want_log;
  };
  const std::vector<Case> cases = {
      {"routed", "api", "", true, "api", "[Info] app/dispatcher: taking detour [api] for [tcp:a.example:80]"},
      {"unknown route tag", "nope", "", true, "direct", "[Warning] app/dispatcher: non existing tag: nope"},
      {"no route", "", "", true, "direct", "[Info] app/dispatcher: default route for tcp:a.example:80"},
      {"no router", "", "", false, "direct", ""},
      {"forced tag", "proxy", "api", true, "api",
       "[Info] app/dispatcher: taking platform initialized detour [api] for [tcp:a.example:80]"},
      {"unknown forced tag", "proxy", "ghost", true, "",
       "[Error] app/dispatcher: non existing tag for platform initialized detour: ghost"},
  };
  const Destination dest = TCPDestination(DomainAddress("a.example"), 80);
  for (const auto& c : cases) {
    // A capture per case, so that a line logged by an earlier case cannot satisfy this one.
    zerran::testing::CaptureLog case_log;
    for (auto* h : {direct.get(), proxy.get(), api.get()}) h->calls = 0;
    router->tag = c.route;
    router->calls = 0;
    // The router is a constructor argument, so dropping it needs a new dispatcher; the handlers
    // and counters stay shared.
    auto d = std::make_shared<DefaultDispatcher>(outbounds, c.with_router ? router : nullptr, policy, counters);
    common::Context ctx;
    if (!c.forced.empty()) ctx = session::SetForcedOutboundTagToContext(ctx, c.forced);

    auto answer = zerran::testing::RunCoro(io, Client{.chunks = {"ping"}}.Run(*d, ctx, dest));
    const std::map<std::string, FakeHandler*> by_tag = {{"direct", direct.get()}, {"proxy", proxy.get()},
                                                        {"api", api.get()}};
    // Checks all three handlers, not just the wanted one. An empty want_handler equals no tag, so
    // each count must then be 0.
    for (const auto& [tag, h] : by_tag) EXPECT_EQ(h->calls, tag == c.want_handler ? 1 : 0) << c.name << " " << tag;
    if (c.want_handler.empty()) {
      EXPECT_EQ(answer, "") << c.name;  // the link is ended
    } else {
      EXPECT_EQ(answer, "from " + c.want_handler) << c.name;
      EXPECT_EQ(by_tag.at(c.want_handler)->received, "ping") << c.name;
    }
    if (!c.forced.empty()) {
      // A forced tag skips the router even when it names no handler: with "ghost" the route to
      // proxy is not tried.
      EXPECT_EQ(router->calls, 0) << c.name;
      // Taken once: the chosen handler sees the detour cleared.
      if (!c.want_handler.empty()) {
        // The only forced case that reaches a handler picks api, so its record is the one to read.
        EXPECT_EQ(api->forced_tag, "") << c.name;
      }
    }
    if (!c.want_log.empty()) {
      EXPECT_TRUE(case_log.Contains(c.want_log)) << c.name;
    }
  }
}

// An empty route tag makes the router fail, which leads to the default handler, and SetUp's choice
// of direct is taken away first. The empty answer shows that both sides of the link were ended and
// the client was not left waiting.
TEST_F(DispatcherTest, NoDefaultHandlerEndsTheLink) {
  outbounds->default_handler = nullptr;
  router->tag = "";
  auto answer = Run(Client{.chunks = {"ping"}}, common::Context(), TCPDestination(ParseAddress("1.1.1.1"), 80));
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(log.Contains("[Info] app/dispatcher: default outbound handler not exist"));
}

TEST_F(DispatcherTest, AccessMessageGetsTheDetour) {
  auto access = std::make_shared<common::log::AccessMessage>();
  access->from = "tcp:127.0.0.1:50000";
  access->to = "tcp:a.example:443";
  access->status = common::log::kAccepted;
  auto ctx = common::log::ContextWithAccessMessage(common::Context(), access);
  Run(Client{.chunks = {"x"}}, ctx, TCPDestination(DomainAddress("a.example"), 443));
  // The dispatcher fills in the detour on the shared message, so the chosen tag is visible through
  // the pointer held here.
  EXPECT_EQ(access->detour, "proxy");
  EXPECT_TRUE(log.Contains("tcp:127.0.0.1:50000 accepted tcp:a.example:443 [proxy]"));
}

TEST_F(DispatcherTest, UserCountersCountBothDirections) {
  // Must be set before the dispatch whose traffic is to be counted, as the fake policy hands out a
  // copy of these switches when asked.
  policy->stats = {.UserUplink = true, .UserDownlink = true};
  auto inbound = std::make_shared<session::Inbound>();
  auto user = std::make_shared<common::protocol::MemoryUser>();
  user->email = "love@example.com";
  inbound->user = user;
  auto ctx = session::ContextWithInbound(common::Context(), inbound);

  // Longer than one Buffer, so the count has to add up a write made of several pieces.
  const std::string upload(5000, 'u');
  auto answer = Run(Client{.chunks = {upload, "tail"}}, ctx, TCPDestination(ParseAddress("1.1.1.1"), 80));
  EXPECT_EQ(answer, "from proxy");
  auto up = counters->GetCounter("user>>>love@example.com>>>traffic>>>uplink");
  auto down = counters->GetCounter("user>>>love@example.com>>>traffic>>>downlink");
  ASSERT_NE(up, nullptr);
  ASSERT_NE(down, nullptr);
  // Both chunks together: 5000 bytes of upload and 4 of "tail".
  EXPECT_EQ(up->Value(), 5004);
  EXPECT_EQ(down->Value(), static_cast<std::int64_t>(std::string("from proxy").size()));

  // Without an e-mail, or with the policy off, nothing is counted for the user.
  policy->stats = {.UserUplink = false, .UserDownlink = true};
  // A copy under another e-mail gets its own counter names and leaves the first user unchanged.
  auto other = std::make_shared<common::protocol::MemoryUser>(*user);
  other->email = "quiet@example.com";
  // The context made above is used again; it shares this Inbound, so the new user takes effect
  // without building another context.
  inbound->user = other;
  Run(Client{.chunks = {"x"}}, ctx, TCPDestination(ParseAddress("1.1.1.1"), 80));
  // A direction that is switched off creates no counter at all, rather than one that stays at 0.
  EXPECT_EQ(counters->GetCounter("user>>>quiet@example.com>>>traffic>>>uplink"), nullptr);
  EXPECT_NE(counters->GetCounter("user>>>quiet@example.com>>>traffic>>>downlink"), nullptr);
}

// Follows a dispatcher that is created and registered before the outbound manager it needs. The
// order of the steps is the point: adding the manager later has to complete the wiring, after
// which a request can run.
TEST(DispatcherFeature, WiresItselfOnceTheOutboundManagerExists) {
  core::Config config;
  *config.add_app() = common::serial::ToTypedMessage(core::app::stats::Config());
  auto instance = core::Instance::New(config);
  ASSERT_TRUE(instance) << instance.error().Text();
  // Created before the outbound manager: the dependency waits for it.
  auto obj = core::CreateObject(instance->get(), core::app::dispatcher::Config());
  ASSERT_TRUE(obj) << obj.error().Text();
  // CreateObject returns a general object, so the cast also proves that the dispatcher's config
  // message maps to this type.
  auto d = std::dynamic_pointer_cast<DefaultDispatcher>(*obj);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE((*instance)->AddFeature(d));
  auto outbounds = std::make_shared<FakeOutboundManager>();
  auto handler = std::make_shared<FakeHandler>("direct", "hi");
  (void)outbounds->AddHandler({}, handler);
  ASSERT_TRUE((*instance)->AddFeature(outbounds));
  // The lookup by interface must return the same object that was added, not another dispatcher.
  EXPECT_EQ((*instance)->GetFeature<features::routing::Dispatcher>(), d);

  boost::asio::io_context io;
  auto answer = zerran::testing::RunCoro(
      io, Client{.chunks = {"q"}}.Run(*d, common::Context(), TCPDestination(ParseAddress("1.1.1.1"), 80)));
  EXPECT_EQ(answer, "hi");
  EXPECT_EQ(handler->received, "q");
}

// A default Destination names no usable network. The dispatcher aborts the process on it instead
// of returning an error.
TEST(DispatcherDeathTest, UnknownNetworkIsAProgrammingError) {
  auto d = std::make_shared<DefaultDispatcher>(std::make_shared<FakeOutboundManager>(), nullptr,
                                               std::make_shared<FakePolicy>(), std::make_shared<stats::Manager>());
  // The statement runs in a child process, so the abort does not end the test run, and the
  // io_context made inside the block exists only there. The text is a pattern matched against what
  // the child writes to stderr.
  EXPECT_DEATH(
      {
        boost::asio::io_context io;
        zerran::testing::RunCoro(io, d->Dispatch(common::Context(), Destination{}));
      },
      "Dispatcher: Invalid destination.");
}

}  // namespace
}  // namespace zerran::app::dispatcher
