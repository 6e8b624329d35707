/*
 * Tests the control API inside one process, without a listening port. A gRPC client writes to a
 * socket pair, Splice moves the bytes into pipes, and the outbound handler registered under the
 * tag "api" passes them to the commander's server; replies take the same way back. CommanderTest
 * builds the engine in a fixed order: features first, then the commander, then Start, and only
 * then the handler lookup. Other tests use the handler or a bare Listener directly, to see what
 * happens to links after a close or when the queue is full.
 */
#include "zerran-core/app/commander/commander.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel_posix.h>

#include "support/coro.h"
#include "zerran-core/app/commander/config.pb.h"
#include "zerran-core/app/commander/listener.h"
#include "zerran-core/app/commander/outbound.h"
#include "zerran-core/app/commander/splice.h"
#include "zerran-core/app/log/command/config.grpc.pb.h"
#include "zerran-core/app/log/config.pb.h"
#include "zerran-core/app/stats/command/command.grpc.pb.h"
#include "zerran-core/app/stats/config.pb.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/features/stats/stats.h"
#include "zerran-core/transport/link.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::app::commander {
namespace {

namespace pb = core::app::stats::command;
using common::serial::ToTypedMessage;

// Just enough of an outbound manager to hold the control API's handler by tag.
class TestOutboundManager final : public features::PassiveFeature<features::outbound::Manager> {
 public:
  // An unknown tag gives null, which SetUp relies on to notice that the commander registered
  // nothing.
  std::shared_ptr<features::outbound::Handler> GetHandler(const std::string& tag) override {
    std::lock_guard lock(mu_);
    auto it = handlers_.find(tag);
    return it == handlers_.end() ? nullptr : it->second;
  }
  std::shared_ptr<features::outbound::Handler> GetDefaultHandler() override { return nullptr; }
  Result<void> AddHandler(const common::Context&, std::shared_ptr<features::outbound::Handler> h) override {
    std::lock_guard lock(mu_);
    // A second handler with the same tag replaces the first. The pointer is moved by the
    // assignment itself, after Tag() has been read.
    handlers_[h->Tag()] = std::move(h);
    return {};
  }
  Result<void> RemoveHandler(const common::Context&, const std::string& tag) override {
    std::lock_guard lock(mu_);
    handlers_.erase(tag);
    return {};
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<features::outbound::Handler>> handlers_;
};

// The smallest useful control API: the stats service under the tag that the fixture later looks
// up.
core::app::commander::Config ApiConfig() {
  core::app::commander::Config c;
  c.set_tag("api");
  *c.add_service() = ToTypedMessage(pb::Config());
  return c;
}

class CommanderTest : public ::testing::Test {
 protected:
  // Further features of the engine and services of the control API, for the tests that need them.
  virtual void Configure(core::Config&, core::app::commander::Config&) {}

  void SetUp() override {
    core::Config config;
    *config.add_app() = ToTypedMessage(core::app::stats::Config());
    auto api = ApiConfig();
    // Runs before the instance exists, so a derived fixture can still add to both configurations.
    Configure(config, api);
    auto inst = core::Instance::New(config);
    ASSERT_TRUE(inst) << inst.error().Text();
    instance = *inst;
    // The manager must be in the instance before the commander starts, since that is where the
    // commander puts its handler.
    outbounds = std::make_shared<TestOutboundManager>();
    ASSERT_TRUE(instance->AddFeature(outbounds));
    auto obj = core::CreateObject(instance.get(), api);
    ASSERT_TRUE(obj) << obj.error().Text();
    // CreateObject returns a general object, so a null here means that the configuration produced
    // some other type.
    commander = std::dynamic_pointer_cast<Commander>(*obj);
    ASSERT_NE(commander, nullptr);
    ASSERT_TRUE(instance->AddFeature(commander));
    ASSERT_TRUE(instance->Start());
    handler = outbounds->GetHandler("api");
    ASSERT_NE(handler, nullptr);
    auto stats = instance->GetFeature<features::stats::Manager>();
    // Three counters with distinct roles: one holds 500, one stays at zero until a test sets it,
    // and the inbound one is there to be left out by a query for "proxy".
    auto c = stats->RegisterCounter("outbound>>>proxy>>>traffic>>>uplink");
    ASSERT_TRUE(c);
    (*c)->Set(500);
    ASSERT_TRUE(stats->RegisterCounter("outbound>>>proxy>>>traffic>>>downlink"));
    ASSERT_TRUE(stats->RegisterCounter("inbound>>>socks>>>traffic>>>uplink"));
  }

  void TearDown() override {
    // The instance is null when SetUp stopped early.
    if (instance) (void)instance->Close();
  }

  // A client channel whose bytes travel as a routed link through the handler: the test plays the
  // inbound side with pipes, the handler the outbound side.
  std::shared_ptr<grpc::Channel> Connect() {
    int sp[2];
    // Both ends are stream sockets: sp[0] becomes the client's connection and sp[1] is served by
    // Splice.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    ::fcntl(sp[0], F_SETFL, ::fcntl(sp[0], F_GETFL) | O_NONBLOCK);  // gRPC's end must not block
    // One pipe for each direction: up carries requests from the client, down carries replies.
    auto up = transport::pipe::New();
    auto down = transport::pipe::New();
    // The handler reads from up and writes to down, and Splice below holds the opposite ends.
    // Giving both the same ends would leave each waiting for bytes that nobody sends.
    boost::asio::co_spawn(io.io(), handler->Dispatch(instance->Context(), transport::Link{up.reader, down.writer}),
                          boost::asio::detached);
    boost::asio::co_spawn(io.io(), Splice(sp[1], transport::Link{down.reader, up.writer}), boost::asio::detached);
    return grpc::CreateInsecureChannelFromFd("api", sp[0]);
  }

  // Turns a broken link into a failed call after two seconds instead of a test that hangs.
  static void Deadline(grpc::ClientContext& ctx) {
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
  }

  // Declared first and so destroyed last: its thread is still there for running dispatches while
  // the handler, commander and instance are released.
  testing::IoThread io;
  std::shared_ptr<core::Instance> instance;
  std::shared_ptr<TestOutboundManager> outbounds;
  std::shared_ptr<Commander> commander;
  std::shared_ptr<features::outbound::Handler> handler;
};

TEST_F(CommanderTest, StatsServiceAnswersThroughTheRoutedLink) {
  auto stub = pb::StatsService::NewStub(Connect());

  // The reply holds the value from before the reset, so the first call sees the 500 set in SetUp
  // and the second sees 0.
  for (std::int64_t want : {500, 0}) {
    // A ClientContext serves a single call, so every call here makes a new one.
    grpc::ClientContext ctx;
    Deadline(ctx);
    pb::GetStatsRequest req;
    req.set_name("outbound>>>proxy>>>traffic>>>uplink");
    req.set_reset(true);
    pb::GetStatsResponse resp;
    auto status = stub->GetStats(&ctx, req, &resp);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(resp.stat().name(), req.name());
    EXPECT_EQ(resp.stat().value(), want);
  }

  {
    // Set directly in the engine and read back through the API, which shows that the service reads
    // the live counters and not a copy of its own.
    instance->GetFeature<features::stats::Manager>()->GetCounter("outbound>>>proxy>>>traffic>>>downlink")->Set(9);
    grpc::ClientContext ctx;
    Deadline(ctx);
    pb::QueryStatsRequest req;
    req.set_pattern("proxy");
    pb::QueryStatsResponse resp;
    ASSERT_TRUE(stub->QueryStats(&ctx, req, &resp).ok());
    std::map<std::string, std::int64_t> got;
    for (const auto& s : resp.stat()) got[s.name()] = s.value();
    // The uplink counter is 0 because of the resets above, so this block depends on running after
    // them. Collecting into a map leaves the reply's order free, and the socks counter must be
    // absent.
    EXPECT_EQ(got, (std::map<std::string, std::int64_t>{{"outbound>>>proxy>>>traffic>>>downlink", 9},
                                                        {"outbound>>>proxy>>>traffic>>>uplink", 0}}));
  }

  {
    grpc::ClientContext ctx;
    Deadline(ctx);
    pb::GetStatsRequest req;
    req.set_name("outbound>>>direct>>>traffic>>>uplink");
    pb::GetStatsResponse resp;
    auto status = stub->GetStats(&ctx, req, &resp);
    EXPECT_FALSE(status.ok());
    // The engine's own message has to reach the client unchanged, with the requested name in it.
    EXPECT_EQ(status.error_message(), "outbound>>>direct>>>traffic>>>uplink not found.");
  }

  {
    grpc::ClientContext ctx;
    Deadline(ctx);
    pb::SysStatsResponse resp;
    ASSERT_TRUE(stub->GetSysStats(&ctx, pb::SysStatsRequest(), &resp).ok());
    EXPECT_GE(resp.numgoroutine(), 2u);  // this test runs several threads
    EXPECT_GT(resp.alloc(), 0u);
    EXPECT_GT(resp.sys(), 0u);
  }
}

// The engine logs to a file that is moved away, as log rotation does; after RestartLogger the next
// line goes to a new file at the configured path.
class LoggerServiceTest : public CommanderTest {
 protected:
  // Both halves are needed: the log feature that writes the file, and the service that can restart
  // it. The directory is made first so that the engine can create its log there.
  void Configure(core::Config& config, core::app::commander::Config& api) override {
    std::filesystem::create_directories(dir);
    core::app::log::Config log;
    log.set_error_log_type(core::app::log::File);
    log.set_error_log_level(core::common::log::Warning);
    log.set_error_log_path(path.string());
    *config.add_app() = ToTypedMessage(log);
    *api.add_service() = ToTypedMessage(core::app::log::command::Config());
  }
  void TearDown() override {
    // The engine closes first, so its log is finished before the directory goes.
    CommanderTest::TearDown();
    std::filesystem::remove_all(dir);
  }

  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The log is written by its own thread: waits a bounded while for the text to show.
  static bool Shows(const std::filesystem::path& p, const std::string& text) {
    // 100 tries 20 ms apart, about two seconds.
    for (int i = 0; i < 100; ++i) {
      if (Read(p).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The process id keeps test programs running at the same time apart. This member has to stay
  // before path, which is initialised from it.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zerran-logger-test-" + std::to_string(::getpid()));
  const std::filesystem::path path = dir / "error.log";
};

TEST_F(LoggerServiceTest, RestartLoggerReopensTheLogFile) {
  // Logged at the configured level, Warning; a lower severity would be filtered out and never
  // show.
  common::errors::Error("test", "before the restart").AtWarning().WriteToLog();
  // Waiting here makes sure that the line is in the file before the file is moved.
  ASSERT_TRUE(Shows(path, "before the restart"));
  // Renaming does not affect an open file: without a restart, later lines would follow it to
  // error.log.1.
  std::filesystem::rename(path, dir / "error.log.1");

  auto stub = core::app::log::command::LoggerService::NewStub(Connect());
  grpc::ClientContext ctx;
  Deadline(ctx);
  core::app::log::command::RestartLoggerResponse resp;
  auto status = stub->RestartLogger(&ctx, core::app::log::command::RestartLoggerRequest(), &resp);
  ASSERT_TRUE(status.ok()) << status.error_message();

  common::errors::Error("test", "after the restart").AtWarning().WriteToLog();
  EXPECT_TRUE(Shows(path, "after the restart"));
  // The two files must split cleanly at the restart: the new one starts without the old line, and
  // the moved one gets nothing more.
  EXPECT_EQ(Read(path).find("before the restart"), std::string::npos);
  EXPECT_EQ(Read(dir / "error.log.1").find("after the restart"), std::string::npos);
}

TEST_F(CommanderTest, LinkAfterCloseIsInterrupted) {
  ASSERT_TRUE(commander->Close());
  auto up = transport::pipe::New();
  auto down = transport::pipe::New();
  // Waits for Dispatch to return. With the commander closed nobody will take the connection, so it
  // has to end by itself instead of queueing.
  io.Run([&]() -> boost::asio::awaitable<bool> {
    transport::Link link{up.reader, down.writer};
    co_await handler->Dispatch(instance->Context(), std::move(link));
    co_return true;
  }());
  // Both ends of the routed link are interrupted: the inbound side can neither send nor wait.
  auto write = io.Run([&]() -> boost::asio::awaitable<bool> {
    common::buf::MultiBuffer mb;
    mb.push_back(common::buf::Buffer::New());
    mb.back().WriteString("x");
    // The cast reduces the result to success or failure, and failure is what an interrupted pipe
    // gives.
    co_return static_cast<bool>(co_await up.writer->WriteMultiBuffer(std::move(mb)));
  }());
  auto read = io.Run([&]() -> boost::asio::awaitable<bool> {
    co_return static_cast<bool>(co_await down.reader->ReadMultiBuffer());
  }());
  // Comparing with an optional that holds false also rejects an empty one, so a lack of any answer
  // does not pass as an interruption.
  EXPECT_EQ(write, std::optional<bool>(false));
  EXPECT_EQ(read, std::optional<bool>(false));
}

// The inbound ends of idle routed links: nothing is sent on them and they stay open.
struct IdleLinks {
  // Holding the ends here keeps the inbound side of every link alive. Entries with the same index
  // in the two lists belong to one link.
  std::vector<transport::pipe::Ends> up, down;
  // Dispatches `n` links to `handler` on `io`.
  void Dispatch(boost::asio::io_context& io, features::outbound::Handler& handler, const common::Context& ctx, int n) {
    for (int i = 0; i < n; ++i) {
      up.push_back(transport::pipe::New());
      down.push_back(transport::pipe::New());
      boost::asio::co_spawn(io, handler.Dispatch(ctx, transport::Link{up.back().reader, down.back().writer}),
                            boost::asio::detached);
    }
  }
};

TEST_F(CommanderTest, ManyIdleConnectionsDoNotKeepAnotherFromBeingServed) {
  IdleLinks idle;
  // These dispatches are started before the real client connects, so its connection comes behind a
  // thousand that never send a byte.
  idle.Dispatch(io.io(), *handler, instance->Context(), 1000);
  auto stub = pb::StatsService::NewStub(Connect());
  grpc::ClientContext ctx;
  // A bound on the wait, not a measure of it: the answer must come.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
  pb::GetStatsRequest req;
  req.set_name("outbound>>>proxy>>>traffic>>>uplink");
  pb::GetStatsResponse resp;
  auto status = stub->GetStats(&ctx, req, &resp);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // The fixture is new for this test and the request asks for no reset, so the initial value is
  // still there.
  EXPECT_EQ(resp.stat().value(), 500);
}

TEST(CommanderListenerTest, AFullQueueLeavesTheEngineThreadFree) {
  // Nobody takes connections from this listener, so its queue fills and stays full.
  auto listener = std::make_shared<Listener>();
  // Built straight on the listener, with no commander or server behind it.
  OutboundHandler handler("api", listener);
  IdleLinks idle;
  {
    // The inner scope ends the thread before the handler, the links and the listener are
    // destroyed, as the dispatches running on it use them.
    testing::IoThread io;
    idle.Dispatch(io.io(), handler, common::Context(), 1000);
    // The thread that runs the waiting dispatches still runs anything else.
    auto other = io.Spawn([]() -> boost::asio::awaitable<bool> { co_return true; }());
    // If a full queue blocked the thread instead of suspending the coroutine, this trivial task
    // would never get its turn.
    EXPECT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // A queued connection taken makes room for one that waited.
    auto first = listener->Accept();
    ASSERT_TRUE(first);
    // Closing ends every waiting dispatch: its link is interrupted, and the thread ends.
    ASSERT_TRUE(handler.Close());
    // The last link dispatched is the one checked, as it is the furthest back among those waiting
    // for room.
    auto read = io.Run([&]() -> boost::asio::awaitable<bool> {
      co_return static_cast<bool>(co_await idle.down.back().reader->ReadMultiBuffer());
    }());
    EXPECT_EQ(read, std::optional<bool>(false));
  }
  // Connections were queued before the close, yet Accept now reports the closed listener, which
  // tells a server loop to stop.
  auto after = listener->Accept();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().Message(), "listen closed");
}

TEST(CommanderConfigTest, ServiceRecordMustMakeAService) {
  core::Config config;
  auto inst = core::Instance::New(config);
  ASSERT_TRUE(inst);
  // Present so that the failure below is about the service record and not about a lack of an
  // outbound manager.
  ASSERT_TRUE((*inst)->AddFeature(std::make_shared<TestOutboundManager>()));
  core::app::commander::Config c;
  c.set_tag("api");
  *c.add_service() = ToTypedMessage(core::app::stats::Config());  // makes a Manager, not a service
  // The record itself can be built, since it is a valid stats configuration; what fails is using
  // the result as a service. The error comes at creation, before anything is started.
  auto made = core::CreateObject(inst->get(), c);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "not a Service.");
}

}  // namespace
}  // namespace zerran::app::commander
