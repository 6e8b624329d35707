// The reporter against real engines: a desktop-shaped client engine whose "proxy" outbound is the
// development service's VMess server, its control API on loopback, and reports posted to the
// development service with the signed-in user's token.
#include "orbalin/pkg/server/reporter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "orbalin/pkg/api/login.h"
#include "support/engine.h"
#include "tools/dev-service/service.h"

namespace orbalin::pkg::server {
namespace {

namespace dev = tools::dev_service;
using ::zerran::testing::Engine;
using ::zerran::testing::FreeTcpPort;
using ::zerran::testing::RunCommand;
using ::zerran::testing::Servers;
using ::zerran::testing::Substitute;

// SetUp gives this key to both the development service and its client, which have to agree on it.
// The tests that run without a service pass it as well, to build a client that is not expected to
// send anything.
constexpr utils::AesKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The status these tests return for a running engine. Its counterpart is kStatusStopped, under
// which the reporter is expected to do nothing.
constexpr int kRunning = 1;

// The desktop template's shape where it matters here: the statistics of the outbounds, the control
// API behind the "api" inbound, and the first outbound, "proxy", as the default route.
constexpr const char* kClientEngine = R"({
  "log": {"loglevel": "warning"},
  "stats": {},
  "api": {"tag": "api", "services": ["StatsService"]},
  "policy": {"system": {"statsOutboundUplink": true, "statsOutboundDownlink": true}},
  "inbounds": [
    {"tag": "in", "listen": "127.0.0.1", "port": ${in}, "protocol": ${in_protocol}},
    {"tag": "api", "listen": "127.0.0.1", "port": ${api}, "protocol": "dokodemo-door",
     "settings": {"address": "127.0.0.1"}}
  ],
  "outbounds": [${proxy}, {"tag": "direct", "protocol": "freedom"}],
  "routing": {"rules": [{"type": "field", "inboundTag": ["api"], "outboundTag": "api"}]}
})";

// Builds the outbound from the login reply: the server address and the user id come from
// `user.Zerran`, while the port is the caller's. The tests pass the port the service was started
// with, because it is picked afresh for each fixture.
std::string VMessProxy(const api::LoginResponse& user, std::uint16_t port) {
  return Substitute(R"({"tag": "proxy", "protocol": "vmess", "settings": {"vnext": [{"address": "${address}",
      "port": ${port}, "users": [{"id": "${id}", "alterId": 0, "security": "auto"}]}]}})",
                    {{"address", user.Zerran["address"].get<std::string>()},
                     {"port", std::to_string(port)},
                     {"id", user.Zerran["id"].get<std::string>()}});
}

// A development service with one user, signed in through the service client.
class SignedIn : public ::testing::Test {
 protected:
  // The service has to start before the client is built, since LoginURL() and BaseURL() are read
  // from the running service. Two ports are left at 0 for that reason. The VMess port is chosen
  // beforehand because its number must go into the engine's configuration, and the tests read it
  // back from `options().vmess_port`.
  void SetUp() override {
    service_ = std::make_unique<dev::Service>(dev::Options{
        .login_port = 0,
        .api_port = 0,
        .vmess_port = FreeTcpPort(),
        .key = kKey,
        .accounts = {{.username = "alice", .password = "secret", .expire_at = "2999-01-01", .id = 3,
                      .uuid = "27848739-7e62-4138-9fd3-098a63964b6b"}},
    });
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
    // client and the user without checking them again.
    ASSERT_TRUE(service_->Start());
    client_ = std::make_unique<api::Client>(
        api::ClientSettings{.key = kKey, .login_endpoint = service_->LoginURL(), .base_url = service_->BaseURL()});
    auto user = api::Login(*client_, {.Username = "alice", .Password = "secret", .CpuID = "m"});
    // This has to pass before the next line, because dereferencing a result that holds an error is
    // undefined.
    ASSERT_TRUE(user) << user.error().text;
    user_ = *user;
  }

  // A client engine with the given inbound and "proxy" outbound; its control API port in `api_`.
  std::unique_ptr<Engine> StartClientEngine(std::uint16_t in_port, const std::string& in_protocol,
                                            const std::string& proxy) {
    // MakeReporter reads `api_` when it is called, so a test starts its engine first and makes the
    // reporter afterwards. `in_protocol` is pasted into the JSON as it stands: it must bring its
    // own quotes, and it may go on with further members such as "settings".
    api_ = FreeTcpPort();
    auto engine = std::make_unique<Engine>(Substitute(kClientEngine, {{"in", std::to_string(in_port)},
                                                                      {"in_protocol", in_protocol},
                                                                      {"api", std::to_string(api_)},
                                                                      {"proxy", proxy}}));
    // An ASSERT cannot be used in a function that returns a value, so this only records the
    // failure. Each caller repeats the check with ASSERT_TRUE to stop its test.
    EXPECT_TRUE(engine->ok()) << engine->error();
    return engine;
  }

  // Without an argument the reporter sees the user signed in by SetUp; a test passes its own
  // function to imitate a missing user. The callbacks capture the fixture, so the reporter must
  // not outlive it.
  Reporter MakeReporter(std::function<api::Result<api::LoginResponse>()> user_info = {}) {
    if (!user_info) user_info = [this] { return api::Result<api::LoginResponse>(user_); };
    return Reporter(ReporterSettings{.stats_address = "127.0.0.1:" + std::to_string(api_),
                                     .report_url = ReportURL(service_->BaseURL())},
                    ReporterLinks{.get_status = [this] { return status_.load(); },
                                  .get_user_info = std::move(user_info),
                                  .unauthorized = [](std::string) {}},
                    *client_);
  }

  std::unique_ptr<dev::Service> service_;
  std::unique_ptr<api::Client> client_;
  api::LoginResponse user_;
  // Zero until StartClientEngine, or the test itself, chooses a port.
  std::uint16_t api_ = 0;
  std::atomic<int> status_{kRunning};
};

// The request goes from curl to the engine's HTTP inbound, through the "proxy" outbound to the
// service's VMess server, and on to the origin. The byte counts returned by the reporter are then
// compared with what the service recorded.
TEST_F(SignedIn, TrafficOverTheServiceIsReadResetAndReportedWithTheToken) {
  Servers origin;
  const auto http = FreeTcpPort();
  auto engine = StartClientEngine(http, R"("http")", VMessProxy(user_, service_->options().vmess_port));
  ASSERT_TRUE(engine->ok());
  const auto url = "http://127.0.0.1:" + std::to_string(origin.HttpOrigin()) + "/through-the-service";
  auto r = RunCommand({"curl", "-s", "--max-time", "10", "-x", "http://127.0.0.1:" + std::to_string(http), url});
  // The origin's reply contains the path, so this proves that the request made the whole trip.
  // Without it, the counts below could come from a failed attempt.
  ASSERT_EQ(r.out, "hello from /through-the-service");

  auto reporter = MakeReporter();
  auto first = reporter.report();
  ASSERT_EQ(first.outcome, ReportOutcome::Posted);
  // Only a lower bound is checked, as the number of bytes counted by the time of the first read is
  // not fixed.
  EXPECT_GT(first.up, 0);
  EXPECT_GT(first.down, 0);
  // The connection's last bytes may still be on their way; every read takes what came since the
  // one before, so the reports add up to what the engine counted and then stop.
  std::vector<ReportResult> posted{first};
  // Up to 50 rounds with 100 ms between them give the connection about 5 s to go quiet. The loop
  // normally ends at the first read that finds nothing new.
  for (int i = 0; i < 50; ++i) {
    auto next = reporter.report();
    if (next.outcome == ReportOutcome::NothingCounted) break;
    ASSERT_EQ(next.outcome, ReportOutcome::Posted);
    posted.push_back(next);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A second empty read in a row shows that the counters stay at zero once read. It also fails the
  // test if the loop used up its rounds while bytes were still arriving.
  EXPECT_EQ(reporter.report().outcome, ReportOutcome::NothingCounted);
  const auto received = service_->Reports();
  // Attempts that counted nothing must leave no record. If the first report and two from the loop
  // were posted, the service holds exactly three, however many empty attempts followed.
  ASSERT_EQ(received.size(), posted.size());
  for (std::size_t i = 0; i < posted.size(); ++i) {
    // The test hands the reporter no user name of its own, so the name in the record ties the
    // report to the sign-in made in SetUp.
    EXPECT_EQ(received[i].username, "alice");
    EXPECT_EQ(received[i].up, posted[i].up);
    EXPECT_EQ(received[i].down, posted[i].down);
  }
}

// Accepts one connection, sends `size` bytes and closes it, without reading anything.
class Banner {
 public:
  // Port 0 lets the system choose, and getsockname reads the choice back. The socket is already
  // listening when the constructor returns, so a client may connect before the thread reaches
  // accept. The thread works on `this`, so it is started last, when the other members are set.
  explicit Banner(std::size_t size) : size_(size) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      // The time limit lets the thread end when nobody connects; otherwise the join in the
      // destructor would wait forever.
      if (::poll(&p, 1, 10000) <= 0) return;
      const int c = ::accept(fd_, nullptr, nullptr);
      // MSG_NOSIGNAL on the send below turns a peer that has already gone into an error return
      // instead of a SIGPIPE that would end the test program.
      const std::string bytes(size_, 'b');
      (void)::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~Banner() {
    // The join comes first because the thread still polls and accepts on `fd_`.
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  std::size_t size_;
  int fd_;
  std::uint16_t port_;
  std::thread thread_;
};

// Connects, writes nothing and counts what arrives until the peer closes; bounded by 10 s.
std::size_t ReadWithoutWriting(std::uint16_t port) {
  // A failed connection returns 0, which the caller sees as a wrong byte count.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  std::size_t total = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    char buf[4096];
    // The 10 s limit applies to each wait for more data and starts again after every chunk.
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 10000) > 0;) {
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      // Zero means the peer closed and a negative value means an error; both end the count.
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return total;
}

// The outbound tagged "proxy" is a plain "freedom" one here, so the counters see the raw 1500
// bytes with no VMess in between. One direction at zero must not count as no traffic: the report
// is still posted, with up 0 and down 1500.
TEST_F(SignedIn, TrafficOnlyDownstreamReportsUpZero) {
  Banner banner(1500);
  const auto in = FreeTcpPort();
  // The protocol argument closes its own value and adds a "settings" object that points the
  // inbound at the banner's port.
  auto engine = StartClientEngine(
      in, R"("dokodemo-door", "settings": {"address": "127.0.0.1", "port": )" + std::to_string(banner.port()) + "}",
      R"({"tag": "proxy", "protocol": "freedom"})");
  ASSERT_TRUE(engine->ok());
  // The function returns after the connection has closed, so all 1500 bytes have passed through
  // the engine before the counters are read. That is why a single report is enough here.
  ASSERT_EQ(ReadWithoutWriting(in), 1500u);

  auto reporter = MakeReporter();
  auto result = reporter.report();
  ASSERT_EQ(result.outcome, ReportOutcome::Posted);
  EXPECT_EQ(result.up, 0);
  EXPECT_EQ(result.down, 1500);
  const auto received = service_->Reports();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].up, 0);
  EXPECT_EQ(received[0].down, 1500);
}

TEST_F(SignedIn, NothingIsPostedWithoutTrafficOrWithoutAUser) {
  // The engine runs and offers its control API, so the outcomes below come from the missing user
  // and from empty counters, not from an unreachable engine. Nothing connects to the inbound, so
  // its port is not kept.
  auto engine = StartClientEngine(FreeTcpPort(), R"("http")", VMessProxy(user_, service_->options().vmess_port));
  ASSERT_TRUE(engine->ok());
  auto no_user = MakeReporter([] { return api::Result<api::LoginResponse>(std::unexpected(utils::Error{"not found"})); });
  EXPECT_EQ(no_user.report().outcome, ReportOutcome::NoUser);
  EXPECT_EQ(MakeReporter().report().outcome, ReportOutcome::NothingCounted);
  EXPECT_TRUE(service_->Reports().empty());
}

TEST_F(SignedIn, NoControlAPIEndsTheAttemptQuietly) {
  api_ = FreeTcpPort();  // nothing listens there
  // Built by hand because MakeReporter does not set `stats_timeout`. Half a second keeps the
  // attempt short when no one answers.
  auto reporter = Reporter(ReporterSettings{.stats_address = "127.0.0.1:" + std::to_string(api_),
                                            .report_url = ReportURL(service_->BaseURL()),
                                            .stats_timeout = std::chrono::milliseconds(500)},
                           ReporterLinks{.get_status = [] { return kRunning; },
                                         .get_user_info = [this] { return api::Result<api::LoginResponse>(user_); },
                                         .unauthorized = [](std::string) {}},
                           *client_);
  // The status is running and the user is valid, which leaves the control API as the only reason
  // to stop. The outcome is distinct from NothingCounted, which needs counters that were actually
  // read.
  EXPECT_EQ(reporter.report().outcome, ReportOutcome::NoStatsService);
  EXPECT_TRUE(service_->Reports().empty());
}

// A listener that never accepts: a connection attempt would wait in its queue.
class Watched {
 public:
  Watched() {
    // Non-blocking, so that accept in connected_to() returns at once when the queue is empty.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Watched() { ::close(fd_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The kernel completes connections into the queue by itself, so an attempt made earlier is still
  // found here. Each call removes one connection from the queue.
  bool connected_to() const {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }

 private:
  int fd_;
  std::uint16_t port_;
};

// Every route by which the reporter could act is observed: the control API by a listener, the user
// lookup and the sign-out notice by counters. All must stay untouched while the status is stopped.
TEST(Reporter, WhileStoppedNothingAtAll) {
  Watched control_api;
  int notices = 0, user_reads = 0;
  Reporter reporter(ReporterSettings{.stats_address = control_api.address(), .report_url = "http://127.0.0.1:1/v1/zerran/report"},
                    ReporterLinks{.get_status = [] { return kStatusStopped; },
                                  .get_user_info =
                                      [&] {
                                        ++user_reads;
                                        // An account that expired long ago would give CheckAccount
                                        // a reason to send a notice, so zero notices shows that
                                        // the stopped status is what prevents it.
                                        return api::Result<api::LoginResponse>(api::LoginResponse{.PCExpireAt = "2001-01-01"});
                                      },
                                  .unauthorized = [&](std::string) { ++notices; }},
                    api::Client(api::ClientSettings{.key = kKey}));
  EXPECT_EQ(reporter.report().outcome, ReportOutcome::Stopped);
  EXPECT_FALSE(reporter.CheckAccount());
  EXPECT_FALSE(control_api.connected_to());
  EXPECT_EQ(user_reads, 0);
  EXPECT_EQ(notices, 0);
}

TEST(Reporter, AnAccountThatExpiredIsSignedOutOnTheAccountTick) {
  std::mutex lock;
  std::condition_variable told;
  std::vector<std::string> notices;
  const api::Client client(api::ClientSettings{.key = kKey});
  // The hour between reports keeps them out of the way, while the account check comes round every
  // 100 ms. Nothing is expected to listen on the control API port.
  Reporter reporter(ReporterSettings{.stats_address = "127.0.0.1:" + std::to_string(FreeTcpPort()),
                                     .report_url = "http://127.0.0.1:1/v1/zerran/report",
                                     .report_interval = std::chrono::hours(1),
                                     .account_check_interval = std::chrono::milliseconds(100),
                                     .stats_timeout = std::chrono::milliseconds(200)},
                    ReporterLinks{.get_status = [] { return kRunning; },
                                  .get_user_info =
                                      [] {
                                        return api::Result<api::LoginResponse>(
                                            api::LoginResponse{.IsActive = true, .PCExpireAt = "2001-01-01"});
                                      },
                                  .unauthorized =
                                      [&](std::string text) {
                                        // The callback runs on the reporter's thread while the
                                        // test waits on its own, so the list is changed under the
                                        // lock.
                                        std::lock_guard guard(lock);
                                        notices.push_back(std::move(text));
                                        told.notify_all();
                                      }},
                    client);
  {
    // Declaration order matters here. `guard` is destroyed before `running`, so the mutex is free
    // when the jthread requests the stop and joins; otherwise a callback waiting for the mutex
    // would block the join.
    std::jthread running([&](std::stop_token stop) { reporter.StartStat(stop); });
    std::unique_lock guard(lock);
    // The predicate also covers a notice that arrived before the wait began.
    ASSERT_TRUE(told.wait_for(guard, std::chrono::seconds(20), [&] { return !notices.empty(); }));
  }  // the stop is requested and the loop ends
  // The thread has been joined, so the list is read without the lock. Only the first entry is
  // checked, since further ticks may have added more.
  EXPECT_EQ(notices.front(), "账号到期，请联系服务商");
}

// A base address with or without a trailing slash gives a single slash at the join. The last case
// shows that "/v1" comes from the base address and is not added by the function.
TEST(ReportURL, JoinsTheBaseAddressAndTheReportPath) {
  EXPECT_EQ(ReportURL("http://10.0.0.2:8001/v1/"), "http://10.0.0.2:8001/v1/zerran/report");
  EXPECT_EQ(ReportURL("http://10.0.0.2:8001/v1"), "http://10.0.0.2:8001/v1/zerran/report");
  EXPECT_EQ(ReportURL("http://10.0.0.2:8001"), "http://10.0.0.2:8001/zerran/report");
}

}  // namespace
}  // namespace orbalin::pkg::server
