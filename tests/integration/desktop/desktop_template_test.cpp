// The desktop program's engine template, filled as the program fills it, running as an engine:
// its HTTP and SOCKS inbounds carry requests over VMess to a second engine, and its control API
// answers with the traffic they made.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "support/engine.h"
#include "support/geodata_files.h"
#include "support/vmess_chain.h"
#include "zerran-core/app/stats/command/command.grpc.pb.h"

namespace zerran::testing {
namespace {

namespace pb = core::app::stats::command;

// The template names fixed ports: 2081 (HTTP), 2082 (SOCKS), 10096 (control API) and the VMess
// server's 12458.
bool PortIsFree(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  (void)acceptor.open(boost::asio::ip::tcp::v4(), ec);
  // As the engine's listeners do, so that connections of an earlier run in TIME-WAIT don't count.
  (void)acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
  (void)acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::int64_t Counter(pb::StatsService::Stub& stub, const std::string& name) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  pb::GetStatsRequest req;
  req.set_name(name);
  pb::GetStatsResponse resp;
  const auto status = stub.GetStats(&ctx, req, &resp);
  EXPECT_TRUE(status.ok()) << name << ": " << status.error_message();
  return resp.stat().value();
}

TEST(DesktopTemplateTest, FilledTemplateProxiesOverVMessAndAnswersOnTheControlApi) {
  for (std::uint16_t port : {2081, 2082, 10096, 12458}) {
    if (!PortIsFree(port)) GTEST_SKIP() << "127.0.0.1:" << port << " is taken";
  }
  Servers servers;
  // The test's geo data keeps loopback out of "geoip:private", so that a local origin is reached
  // through the last rule, over VMess.
  TempAssetDir assets;
  WriteDesktopGeoFiles(assets);

  Engine server(VMessServerConfig({.port = 12458}));
  ASSERT_TRUE(server.ok()) << server.error();
  std::string text = ReadFile(std::string(ZERRAN_SOURCE_DIR) + "/orbalin/pkg/zerran/setting.json");
  text = Replace(text, R"("address": "__ADDRESS__",)", R"("address": "127.0.0.1",)");
  text = Replace(text, R"("id": "__ID__")", std::string(R"("id": ")") + kVMessUserId + "\"");
  Engine desktop(text);
  ASSERT_TRUE(desktop.ok()) << desktop.error();

  const auto origin = "http://127.0.0.1:" + std::to_string(servers.HttpOrigin());
  const std::vector<std::vector<std::string>> clients = {
      {"-x", "http://127.0.0.1:2081", origin + "/http"},
      {"--socks5", "127.0.0.1:2082", origin + "/socks5"},
      {"--socks5-hostname", "127.0.0.1:2082", origin + "/socks5-hostname"},
      {"--socks4a", "127.0.0.1:2082", origin + "/socks4a"},
  };
  for (const auto& args : clients) {
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "10"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = RunCommand(argv);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, "hello from " + args.back().substr(origin.size())) << args[0];
  }

  auto stub = pb::StatsService::NewStub(grpc::CreateChannel("127.0.0.1:10096", grpc::InsecureChannelCredentials()));
  EXPECT_GT(Counter(*stub, "outbound>>>proxy>>>traffic>>>downlink"), 0);
  EXPECT_GT(Counter(*stub, "inbound>>>socks>>>traffic>>>uplink"), 0);
  EXPECT_GT(Counter(*stub, "inbound>>>http>>>traffic>>>uplink"), 0);
}

}  // namespace
}  // namespace zerran::testing
