// The control API reached as the desktop reaches it: a gRPC client on the "api" dokodemo-door
// inbound, routed by its inbound tag to the commander.
#include <gtest/gtest.h>

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "support/engine.h"
#include "zerran-core/app/stats/command/command.grpc.pb.h"

namespace zerran::testing {
namespace {

namespace pb = core::app::stats::command;

// Substitute fills in ${http} and ${api}. The policy flags turn on the traffic counters that the
// test reads. The routing rule sends whatever enters the "api" inbound to the tag "api", which is
// the tag of the api section and not one of the listed outbounds.
constexpr const char* kConfig = R"({
  "log": {"loglevel": "warning"},
  "stats": {},
  "api": {"tag": "api", "services": ["StatsService"]},
  "policy": {"system": {"statsInboundUplink": true, "statsInboundDownlink": true,
                        "statsOutboundUplink": true, "statsOutboundDownlink": true}},
  "inbounds": [
    {"tag": "http", "listen": "127.0.0.1", "port": ${http}, "protocol": "http"},
    {"tag": "api", "listen": "127.0.0.1", "port": ${api}, "protocol": "dokodemo-door",
     "settings": {"address": "127.0.0.1"}}
  ],
  "outbounds": [{"tag": "direct", "protocol": "freedom"}],
  "routing": {"rules": [{"type": "field", "inboundTag": ["api"], "outboundTag": "api"}]}
})";

TEST(ApiTest, StatisticsOverTheRoutedApiInbound) {
  Servers servers;
  const auto http = FreeTcpPort();
  const auto api = FreeTcpPort();
  Engine engine(Substitute(kConfig, {{"http", std::to_string(http)}, {"api", std::to_string(api)}}));
  ASSERT_TRUE(engine.ok()) << engine.error();

  const auto origin = "http://127.0.0.1:" + std::to_string(servers.HttpOrigin()) + "/counted";
  auto r = RunCommand({"curl", "-s", "--max-time", "10", "-x", "http://127.0.0.1:" + std::to_string(http), origin});
  // The proxied request has to succeed before any counter is read, since it is the traffic that
  // the later checks expect to find.
  ASSERT_EQ(r.out, "hello from /counted");

  // Creating the channel does not connect yet; an unreachable API shows up as a failed status of
  // the first call.
  auto stub = pb::StatsService::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(api), grpc::InsecureChannelCredentials()));
  // A ClientContext serves one call only, so each read makes its own. The five-second deadline
  // turns an engine that never answers into a failed status instead of a hang. `value` is written
  // even on failure, so callers check the status first.
  auto get = [&](const std::string& name, bool reset, std::int64_t& value) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    pb::GetStatsRequest req;
    req.set_name(name);
    req.set_reset(reset);
    pb::GetStatsResponse resp;
    auto status = stub->GetStats(&ctx, req, &resp);
    value = resp.stat().value();
    return status;
  };

  // The request's bytes were counted on the way in; a reset read takes them, the next sees 0.
  std::int64_t first = 0, second = -1;
  auto s1 = get("inbound>>>http>>>traffic>>>uplink", true, first);
  ASSERT_TRUE(s1.ok()) << s1.error_message();
  EXPECT_GT(first, 0);
  // `second` starts at -1, so the 0 expected below must have come from this read.
  ASSERT_TRUE(get("inbound>>>http>>>traffic>>>uplink", false, second).ok());
  EXPECT_EQ(second, 0);

  std::int64_t unused = 0;
  // A name without a counter is an error that repeats the name, not a count of 0.
  auto unknown = get("outbound>>>nothing>>>traffic>>>uplink", false, unused);
  EXPECT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error_message(), "outbound>>>nothing>>>traffic>>>uplink not found.");

  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  pb::QueryStatsRequest query;
  // The pattern leaves out the direction, so it matches both the uplink and the downlink counter
  // of "direct", hence the two entries expected below.
  query.set_pattern("outbound>>>direct");
  pb::QueryStatsResponse resp;
  ASSERT_TRUE(stub->QueryStats(&ctx, query, &resp).ok());
  std::map<std::string, std::int64_t> got;
  for (const auto& s : resp.stat()) got[s.name()] = s.value();
  ASSERT_EQ(got.size(), 2u);
  // Indexing the map adds a missing name with 0, so an absent downlink counter fails this check
  // rather than crashing the test.
  EXPECT_GT(got["outbound>>>direct>>>traffic>>>downlink"], 0);
}

}  // namespace
}  // namespace zerran::testing
