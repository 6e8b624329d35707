/*
 * Drives Handler::Process over in-memory pipes on one side and loopback sockets on the other, then
 * checks the result, the dials and the lookups. Start only queues Process on the fixture's
 * io_context; SendAndClose, ReadAll and Wait each run that context until their own step is done,
 * so nothing on it advances between those calls. The fixture's dns and dialer are shared by the
 * runs of a test and must be set before MakeHandler and Start use them. The last two suites check
 * settings without traffic.
 */
#include "zerran-core/proxy/freedom/freedom.h"

#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fakes.h"
#include "support/capture_log.h"
#include "support/coro.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/proxy/freedom/config.pb.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::proxy::freedom {
namespace {

using namespace std::chrono_literals;
using namespace fakes;
namespace pb = core::proxy::freedom;
namespace buf = common::buf;
using common::net::Destination;
using Clock = std::chrono::steady_clock;

// Puts each part in a Buffer of its own. The UDP test relies on this, since there one buffer
// stands for one datagram.
buf::MultiBuffer Buffers(std::initializer_list<std::string_view> parts) {
  buf::MultiBuffer mb;
  for (auto p : parts) {
    mb.push_back(buf::Buffer::New());
    mb.back().WriteString(p);
  }
  return mb;
}

// Keeps the waits short enough for tests: an idle session ends after about 100 ms, well inside
// Wait's default limit of 2 s.
features::policy::Session ShortSession() {
  features::policy::Session s;
  s.Timeouts = {.Handshake = 1s, .ConnectionIdle = 100ms, .UplinkOnly = 50ms, .DownlinkOnly = 50ms};
  s.Buffer.PerConnection = -1;
  return s;
}

// Process finds its target on the context's Outbound. Passing a default Destination gives an
// Outbound that is present but has no usable target.
common::Context TargetContext(Destination target) {
  auto outbound = std::make_shared<common::session::Outbound>();
  outbound->target = std::move(target);
  return common::session::ContextWithOutbound(common::Context(), outbound);
}

class FreedomTest : public ::testing::Test {
 protected:
  // A handler over the fake resolver and the short policy.
  std::shared_ptr<Handler> MakeHandler(const pb::Config& config = {}) {
    auto h = std::make_shared<Handler>();
    // Takes the resolver that dns points to at this moment, so a test that replaces dns must do so
    // before calling MakeHandler.
    h->Init(config, std::make_shared<FixedPolicy>(ShortSession()), dns);
    return h;
  }

  // Runs Process over fresh pipes: `up` is what the client side writes, `down` what it reads.
  struct Run {
    transport::pipe::Ends up, down;
    // Empty until Process completes; Wait uses it as the sign that the run is over.
    std::optional<Result<void>> result;
  };
  std::unique_ptr<Run> Start(std::shared_ptr<Handler> h, common::Context ctx) {
    // The completion handler keeps a raw pointer to this Run, so the Run must live until Process
    // completes. On the heap its address stays the same when the unique_ptr is returned.
    auto run = std::make_unique<Run>(Run{transport::pipe::New(), transport::pipe::New(), std::nullopt});
    asio::co_spawn(io, h->Process(std::move(ctx), {run->up.reader, run->down.writer}, dialer),
                   // The handler lives as long as its Process, as under an outbound handler.
                   [r = run.get(), h](std::exception_ptr, Result<void> res) { r->result = std::move(res); });
    return run;
  }
  void Wait(Run& run, std::chrono::milliseconds limit = 2s) {
    const auto deadline = Clock::now() + limit;
    // An io_context that ran out of work stays stopped, and running it again would return at once
    // without this restart.
    io.restart();
    while (!run.result && Clock::now() < deadline) {
      // A return of 0 means either the deadline passed or no work is left. In the second case the
      // context is stopped, and waiting longer could not complete Process.
      if (io.run_one_until(deadline) == 0 && io.stopped()) break;
    }
    if (!run.result) {
      ADD_FAILURE() << "Process did not end in time";
      // Fills the result after the failure is recorded, so that callers can still dereference it.
      run.result = unexpected(Error("test", "Process did not end in time"));
    }
  }
  // Writes the client's data and closes its side; Process then ends as soon as the server does.
  void SendAndClose(Run& run, buf::MultiBuffer mb) {
    // The writer and the data are passed as parameters, so the coroutine frame owns them instead
    // of reaching into the lambda object.
    zerran::testing::RunCoro(io, [](auto w, buf::MultiBuffer mb) -> asio::awaitable<bool> {
      // An empty list skips the write, so SendAndClose(run, {}) is a bare end of stream.
      if (!mb.empty()) (void)co_await w->WriteMultiBuffer(std::move(mb));
      (void)w->Close();
      co_return true;
    }(run.up.writer, std::move(mb)));
  }
  std::string ReadAll(Run& run) {
    auto text = zerran::testing::RunCoro(io, [](auto r) -> asio::awaitable<std::string> {
      std::string out;
      for (;;) {
        auto mb = co_await r->ReadMultiBuffer();
        // End of stream arrives as a failed read, as would an interrupted pipe; either way the
        // text gathered so far is returned.
        if (!mb) co_return out;
        out += buf::String(*mb);
      }
    }(run.down.reader));
    return text.value_or("");
  }

  // The test's servers and runs are gone by now, which interrupts the links it handed out, as the
  // outbound's owner does; every job Process started must then end.
  void TearDown() override { EXPECT_TRUE(zerran::testing::RunUntilIdle(io)) << "jobs still running after the test"; }

  asio::io_context io;
  std::shared_ptr<FakeDNS> dns = std::make_shared<FakeDNS>(FakeDNS::IPs{});
  std::shared_ptr<FakeDialer> dialer = std::make_shared<FakeDialer>();
};

TEST_F(FreedomTest, RelaysBothWaysAndClosesTheLinkWhenTheServerCloses) {
  TcpServer server(io, Peer::EchoOnceThenClose);
  dialer->tcp_target = server.Endpoint();
  auto run = Start(MakeHandler(), TargetContext(common::net::TCPDestination(common::net::LocalHostIP, 7)));
  // Port 7 in the target plays no part in the connection, because the dialer goes to tcp_target.
  // The server closes after its one reply, which ends the download that ReadAll collects.
  SendAndClose(*run, Buffers({"hello ", "world"}));
  EXPECT_EQ(ReadAll(*run), "hello world");  // ends with end-of-stream: the link's writer was closed
  Wait(*run);
  EXPECT_TRUE(*run->result) << run->result->error().Text();
}

TEST_F(FreedomTest, UdpKeepsDatagramBoundariesBothWays) {
  UdpEchoServer server(io);
  dialer->udp_target = server.Endpoint();
  auto run = Start(MakeHandler(), TargetContext(common::net::UDPDestination(common::net::LocalHostIP, 53)));
  // The writer is left open until both replies are in, because closing it now would start the
  // short half-closed timeout while datagrams are still on their way.
  zerran::testing::RunCoro(io, [](auto w, buf::MultiBuffer mb) -> asio::awaitable<bool> {
    co_return static_cast<bool>(co_await w->WriteMultiBuffer(std::move(mb)));
  }(run->up.writer, Buffers({"aaa", "bbbbb"})));
  auto datagrams = zerran::testing::RunCoro(io, [](auto r) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> got;
    // The two replies may come in one read or in two, so the loop counts buffers and not reads.
    while (got.size() < 2) {
      auto mb = co_await r->ReadMultiBuffer();
      if (!mb) break;
      for (const auto& b : *mb) got.push_back(b.String());
    }
    co_return got;
  }(run->down.reader));
  EXPECT_EQ(datagrams, (std::vector<std::string>{"aaa", "bbbbb"}));
  // A datagram peer never ends on its own: the half-closed session idles out.
  (void)run->up.writer->Close();
  Wait(*run);
  ASSERT_FALSE(*run->result);
  EXPECT_EQ(run->result->error().Text(), "proxy/freedom: connection ends > common/task: context canceled");
}

TEST_F(FreedomTest, IdleConnectionEnds) {
  TcpServer server(io, Peer::Silent);
  dialer->tcp_target = server.Endpoint();
  const auto start = Clock::now();
  auto run = Start(MakeHandler(), TargetContext(common::net::TCPDestination(common::net::LocalHostIP, 7)));
  // Nothing is sent and the server stays silent, so the idle timeout has to end the run. The
  // elapsed time is checked from below only; Wait's limit bounds it from above.
  Wait(*run);
  ASSERT_FALSE(*run->result);
  EXPECT_EQ(run->result->error().Text(), "proxy/freedom: connection ends > common/task: context canceled");
  EXPECT_EQ(run->result->error().GetSeverity(), common::log::Severity::Info);
  EXPECT_GE(Clock::now() - start, 100ms);
}

TEST_F(FreedomTest, FiveFailedDialsWaitBetweenAttemptsAndListDistinctFailures) {
  // The expected text lists "a b a": neighbouring repeats collapse into one, while the last "a" is
  // listed again because a "b" came between.
  dialer->failures = {"a", "a", "b", "b", "a"};
  const auto start = Clock::now();
  auto run = Start(MakeHandler(), TargetContext(common::net::TCPDestination(common::net::LocalHostIP, 1)));
  // The waits add up to 1000 ms, so the limit is raised to 3 s to leave room on a slow machine.
  Wait(*run, 3s);
  const auto took = Clock::now() - start;
  EXPECT_EQ(dialer->dials.size(), 5u);
  ASSERT_FALSE(*run->result);
  EXPECT_EQ(run->result->error().Text(),
            "proxy/freedom: failed to open connection to tcp:127.0.0.1:1 > common/retry: [fake: a fake: b fake: a] > "
            "common/retry: all retry attempts failed");
  // 0 + 100 + 200 + 300 + 400 ms of waiting, the last one included.
  EXPECT_GE(took, 950ms);
}

TEST_F(FreedomTest, DialSucceedingOnTheThirdAttemptCarriesOn) {
  TcpServer server(io, Peer::CloseAtOnce);
  dialer->tcp_target = server.Endpoint();
  dialer->failures = {"x", "y"};
  auto run = Start(MakeHandler(), TargetContext(common::net::TCPDestination(common::net::LocalHostIP, 7)));
  SendAndClose(*run, {});
  Wait(*run);
  // Two scripted failures and then one real connection make three dials.
  EXPECT_EQ(dialer->dials.size(), 3u);
  EXPECT_TRUE(*run->result) << run->result->error().Text();
}

TEST_F(FreedomTest, MissingTargetFails) {
  auto h = MakeHandler();
  // The target can be missing in two ways: no Outbound in the context, or an Outbound holding a
  // default Destination. Both must give the same error, before a dial is made.
  for (auto ctx : {common::Context(), TargetContext(Destination{})}) {
    auto run = Start(h, ctx);
    Wait(*run);
    ASSERT_FALSE(*run->result);
    EXPECT_EQ(run->result->error().Text(), "proxy/freedom: target not specified.");
  }
  EXPECT_TRUE(dialer->dials.empty());
}

TEST_F(FreedomTest, DestinationOverride) {
  struct Case {
    const char* name;
    std::optional<common::net::Address> address;  // none: the record has no address
    std::uint32_t port;
    std::string want;
  };
  const Case cases[] = {
      {"any address keeps the target's, port replaced", common::net::AnyIP, 8080, "tcp:10.0.0.1:8080"},
      {"domain replaces the address, port 0 keeps it", common::net::DomainAddress("override.test"), 0,
       "tcp:override.test:443"},
      {"no address, port replaced", std::nullopt, 8443, "tcp:10.0.0.1:8443"},
  };
  TcpServer server(io, Peer::CloseAtOnce);
  dialer->tcp_target = server.Endpoint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::Config config;
    auto* s = config.mutable_destination_override()->mutable_server();
    if (c.address) *s->mutable_address() = common::net::NewIPOrDomain(*c.address);
    s->set_port(c.port);
    // The cases share one dialer, so its record is emptied to make the count of one dial hold per
    // case.
    dialer->dials.clear();
    auto run = Start(MakeHandler(config),
                     TargetContext(common::net::TCPDestination(common::net::ParseAddress("10.0.0.1"), 443)));
    SendAndClose(*run, {});
    Wait(*run);
    ASSERT_EQ(dialer->dials.size(), 1u);
    EXPECT_EQ(dialer->dials[0].String(), c.want);
  }
}

TEST_F(FreedomTest, DomainStrategyPicksTheLookup) {
  using IPs = FakeDNS::IPs;
  const auto v4 = [](const char* s) { return features::dns::IP(boost::asio::ip::make_address_v4(s)); };
  struct Case {
    const char* name;
    pb::Config::DomainStrategy strategy;
    std::optional<common::net::Address> local;
    Result<IPs> answer;
    std::vector<std::string> want_calls;
    std::set<std::string> want_dialed;  // any one of these
  };
  // The answers are IPv4 even where IPv6 is asked for, since want_calls shows the family and
  // want_dialed shows that the answer was used. The first case offers both a local address and an
  // answer, and still expects no lookup and a dial to the domain.
  const Case cases[] = {
      {"as is never resolves", pb::Config::AS_IS, common::net::LocalHostIPv6, IPs{v4("127.0.0.2")}, {},
       {"tcp:example.test:80"}},
      {"use ip asks for both families", pb::Config::USE_IP, std::nullopt, IPs{v4("127.0.0.2")}, {"IP example.test"},
       {"tcp:127.0.0.2:80"}},
      {"an IPv6 local address asks for IPv6", pb::Config::USE_IP, common::net::LocalHostIPv6, IPs{v4("127.0.0.2")},
       {"IPv6 example.test"}, {"tcp:127.0.0.2:80"}},
      {"an IPv4 local address wins over use ip6", pb::Config::USE_IP6, common::net::LocalHostIP, IPs{v4("127.0.0.2")},
       {"IPv4 example.test"}, {"tcp:127.0.0.2:80"}},
      {"use ip4", pb::Config::USE_IP4, std::nullopt, IPs{v4("127.0.0.2")}, {"IPv4 example.test"}, {"tcp:127.0.0.2:80"}},
      {"one of several", pb::Config::USE_IP, std::nullopt, IPs{v4("127.0.0.2"), v4("127.0.0.3"), v4("127.0.0.4")},
       {"IP example.test"}, {"tcp:127.0.0.2:80", "tcp:127.0.0.3:80", "tcp:127.0.0.4:80"}},
      {"no answer dials the domain", pb::Config::USE_IP, std::nullopt, IPs{}, {"IP example.test"},
       {"tcp:example.test:80"}},
      {"a failure dials the domain", pb::Config::USE_IP, std::nullopt, unexpected(Error("dns", "no such host")),
       {"IP example.test"}, {"tcp:example.test:80"}},
  };
  TcpServer server(io, Peer::CloseAtOnce);
  dialer->tcp_target = server.Endpoint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zerran::testing::CaptureLog log;
    // Replaced before MakeHandler below hands it to Init; the new object also starts with no
    // recorded calls.
    dns = std::make_shared<FakeDNS>(c.answer);
    dialer->local = c.local;
    dialer->dials.clear();
    pb::Config config;
    config.set_domain_strategy(c.strategy);
    auto run = Start(MakeHandler(config),
                     TargetContext(common::net::TCPDestination(common::net::DomainAddress("example.test"), 80)));
    SendAndClose(*run, {});
    Wait(*run);
    EXPECT_TRUE(*run->result);
    EXPECT_EQ(dns->Calls(), c.want_calls);
    ASSERT_EQ(dialer->dials.size(), 1u);
    EXPECT_TRUE(c.want_dialed.contains(dialer->dials[0].String())) << dialer->dials[0].String();
    // An empty answer and a failed lookup both fall back to the domain, but only the failure is
    // logged: IPs{} still has a value, while the "no such host" error has none.
    EXPECT_EQ(log.Contains("failed to get IP address for domain example.test"), !c.answer.has_value());
  }
}

TEST(FreedomPolicyTest, TimeoutReplacesTheIdleTimeoutOnlyAtLevelZero) {
  struct Case {
    std::uint32_t timeout, level;
    std::chrono::seconds want_idle;
  };
  // With timeout 30, level 0 gets 30 s but level 1 keeps the default manager's 600 s. With timeout
  // 0, level 0 keeps its 300 s, so zero counts as not set.
  for (const auto& c : {Case{30, 0, 30s}, Case{30, 1, 600s}, Case{0, 0, 300s}}) {
    pb::Config config;
    config.set_timeout(c.timeout);
    config.set_user_level(c.level);
    Handler h;
    h.Init(config, std::make_shared<features::policy::DefaultManager>(), std::make_shared<FakeDNS>(FakeDNS::IPs{}));
    const auto p = h.Policy();
    EXPECT_EQ(p.Timeouts.ConnectionIdle, c.want_idle) << c.timeout << " at level " << c.level;
    // The setting touches the idle timeout alone; these two must keep the manager's values.
    EXPECT_EQ(p.Timeouts.Handshake, 60s);
    EXPECT_EQ(p.Timeouts.DownlinkOnly, 1s);
  }
}

TEST(FreedomConfigTest, EngineCompletesTheHandlerWithItsFeatures) {
  auto inst = core::Instance::New(core::Config());
  ASSERT_TRUE(inst) << inst.error().Text();
  pb::Config config;
  config.set_timeout(30);
  // The handler is made from the type of its config message, so the cast below checks that this
  // config leads to a Handler.
  auto obj = core::CreateObject(inst->get(), config);
  ASSERT_TRUE(obj) << obj.error().Text();
  auto h = std::dynamic_pointer_cast<Handler>(*obj);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Policy().Timeouts.ConnectionIdle, 30s);  // Init ran with the engine's policy manager
}

}  // namespace
}  // namespace zerran::proxy::freedom
