/*
 * Checks that the JSON settings of the mKCP, HTTP, domain socket, QUIC and gRPC transports build
 * the expected protobuf messages or fail with the expected text. BuildRecord decodes the JSON into
 * the named record and builds it; EqualsText then compares the message with a type name and its
 * expected content in protobuf text format. Packet headers are built through an id lookup that
 * mKCP and QUIC are both tested against, with each transport adding its own words to a failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "stream_support.h"
#include "zerran-core/transport/internet/kcp/config.pb.h"
#include "zerran-core/transport/internet/quic/config.pb.h"

namespace zerran::infra::conf {
namespace {

using testing::BuildRecord;
using testing::EqualsText;
using testing::Unpack;

constexpr const char* kKCP = "zerran.core.transport.internet.kcp.Config";

TEST(KCPSettings, Keys) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Buffer sizes are given in MiB and stored in bytes: 2 becomes 2 * 1048576 = 2097152. Zero
  // doesn't mean no buffer but half a MiB, 524288. The largest size accepted is 4095, giving
  // 4293918720; 4096 would be 2^32, one more than 32 bits can hold. The rows with mtu 576 and 1460
  // and tti 10 and 100 sit on the limits, which are themselves allowed.
  const Case cases[] = {
      {"{}", ""},
      {R"({"mtu":1350,"tti":20,"uplinkCapacity":5,"downlinkCapacity":20,"congestion":false,"readBufferSize":2,
          "writeBufferSize":1,"seed":"s"})",
       R"(mtu { value: 1350 } tti { value: 20 } uplink_capacity { value: 5 } downlink_capacity { value: 20 }
          read_buffer { size: 2097152 } write_buffer { size: 1048576 } seed { seed: "s" })"},
      // Zero capacities and an empty seed are given values, not absent ones.
      {R"({"uplinkCapacity":0,"downlinkCapacity":0,"seed":""})",
       "uplink_capacity { } downlink_capacity { } seed { }"},
      {R"({"readBufferSize":0,"writeBufferSize":0,"congestion":true})",
       "read_buffer { size: 524288 } write_buffer { size: 524288 } congestion: true"},
      {R"({"mtu":576,"tti":10})", "mtu { value: 576 } tti { value: 10 }"},
      {R"({"mtu":1460,"tti":100})", "mtu { value: 1460 } tti { value: 100 }"},
      {R"({"writeBufferSize":4095})", "write_buffer { size: 4293918720 }"},
  };
  for (const auto& c : cases) {
    auto kcp = BuildRecord<KCPConfig>(c.json);
    // Has to stop the test on failure, because the next line dereferences both the result and the
    // message pointer in it.
    ASSERT_TRUE(kcp) << c.json << ": " << kcp.error().Text();
    EXPECT_TRUE(EqualsText(**kcp, kKCP, c.want)) << c.json;
  }
}

TEST(KCPSettings, HeaderKinds) {
  // "SRTP" is in capitals to show that the header type is matched without regard to case.
  const std::pair<const char*, const char*> cases[] = {
      {"none", "zerran.core.transport.internet.headers.noop.Config"},
      {"SRTP", "zerran.core.transport.internet.headers.srtp.Config"},
      {"utp", "zerran.core.transport.internet.headers.utp.Config"},
      {"wechat-video", "zerran.core.transport.internet.headers.wechat.VideoConfig"},
      {"dtls", "zerran.core.transport.internet.headers.tls.PacketConfig"},
      {"wireguard", "zerran.core.transport.internet.headers.wireguard.WireguardConfig"},
  };
  for (const auto& [type, message] : cases) {
    auto kcp = BuildRecord<KCPConfig>(std::string(R"({"header":{"type":")") + type + "\"}}");
    ASSERT_TRUE(kcp) << type << ": " << kcp.error().Text();
    // A cast to a reference throws if the built message is of another type, so the checks below
    // can't read the wrong one.
    const auto& config = dynamic_cast<const core::transport::internet::kcp::Config&>(**kcp);
    EXPECT_EQ(config.header_config().type(), message) << type;
    // The type name alone would not prove that the packed bytes are usable, so the message is
    // unpacked too.
    EXPECT_TRUE(Unpack(config.header_config())) << type;

    auto quic = BuildRecord<QUICConfig>(std::string(R"({"header":{"type":")") + type + "\"}}");
    ASSERT_TRUE(quic) << type << ": " << quic.error().Text();
    EXPECT_EQ(dynamic_cast<const core::transport::internet::quic::Config&>(**quic).header().type(), message) << type;
  }
}

TEST(KCPSettings, Failures) {
  // The numbers 575, 9 and 101 lie one step outside their ranges, and 4096 is the first buffer
  // size refused. In the last two rows the header lookup fails, once for an id it doesn't know and
  // once because "type" is absent; the inner error is kept behind the mKCP text.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"mtu":1500})", "infra/conf: invalid mKCP MTU size: 1500"},
      {R"({"mtu":575})", "infra/conf: invalid mKCP MTU size: 575"},
      {R"({"tti":9})", "infra/conf: invalid mKCP TTI: 9"},
      {R"({"tti":101})", "infra/conf: invalid mKCP TTI: 101"},
      {R"({"readBufferSize":4096})", "infra/conf: invalid mKCP buffer size: 4096"},
      {R"({"header":{"type":"http"}})", "infra/conf: invalid mKCP header config. > infra/conf: unknown config id: http"},
      {R"({"header":{"kind":"none"}})",
       "infra/conf: invalid mKCP header config. > infra/conf: type not found in JSON context"},
  };
  for (const auto& [json, text] : cases) {
    auto kcp = BuildRecord<KCPConfig>(json);
    ASSERT_FALSE(kcp) << json;
    EXPECT_EQ(kcp.error().Text(), text) << json;
  }
}

TEST(OtherTransportSettings, Keys) {
  // Holds the finished result instead of JSON, because the record type is a template argument and
  // differs from row to row. The builds therefore run while the table is set up, and a failed one
  // is noticed only in the loop.
  struct Case {
    Result<MessagePtr> built;
    const char* type;
    const char* want;
  };
  // A host string is split at commas into separate entries. Headers come out sorted by name, X-A
  // before X-B although written the other way round, and a list of values stays under one header.
  // QUIC always writes its security type: both a missing one and "auto" give NONE, and cipher
  // names match in either case.
  const Case cases[] = {
      {BuildRecord<HTTPConfig>("{}"), "zerran.core.transport.internet.http.Config", ""},
      {BuildRecord<HTTPConfig>(R"({"host":"a.example,b.example","path":"/h2","method":"PUT",
                                   "headers":{"X-B":["1","2"],"X-A":"0"}})"),
       "zerran.core.transport.internet.http.Config",
       R"(host: "a.example" host: "b.example" path: "/h2" method: "PUT"
          header { name: "X-A" value: "0" } header { name: "X-B" value: "1" value: "2" })"},
      {BuildRecord<DomainSocketConfig>(R"({"path":"/run/z.sock","abstract":true,"padding":true})"),
       "zerran.core.transport.internet.domainsocket.Config", R"(path: "/run/z.sock" abstract: true padding: true)"},
      {BuildRecord<QUICConfig>("{}"), "zerran.core.transport.internet.quic.Config", "security { type: NONE }"},
      {BuildRecord<QUICConfig>(R"({"security":"AES-128-GCM","key":"k"})"), "zerran.core.transport.internet.quic.Config",
       R"(security { type: AES128_GCM } key: "k")"},
      {BuildRecord<QUICConfig>(R"({"security":"chacha20-poly1305"})"), "zerran.core.transport.internet.quic.Config",
       "security { type: CHACHA20_POLY1305 }"},
      {BuildRecord<QUICConfig>(R"({"security":"auto"})"), "zerran.core.transport.internet.quic.Config",
       "security { type: NONE }"},
      {BuildRecord<GunConfig>(R"({"serviceName":"svc"})"), "zerran.core.transport.internet.grpc.Config",
       R"(service_name: "svc")"},
  };
  for (const auto& c : cases) {
    // Prints the expected text to identify the row, since the JSON isn't kept in it.
    ASSERT_TRUE(c.built) << c.want << ": " << c.built.error().Text();
    EXPECT_TRUE(EqualsText(**c.built, c.type, c.want));
  }
}

TEST(OtherTransportSettings, Failures) {
  // The valid header beside the null one shows that a single bad value fails the whole record, and
  // that the message names the header at fault.
  auto h2 = BuildRecord<HTTPConfig>(R"({"headers":{"X-A":"1","X-Null":null}})");
  ASSERT_FALSE(h2);
  EXPECT_EQ(h2.error().Text(), "infra/conf: empty HTTP header value: X-Null");

  auto quic = BuildRecord<QUICConfig>(R"({"header":{"type":"bogus"}})");
  ASSERT_FALSE(quic);
  EXPECT_EQ(quic.error().Text(), "infra/conf: invalid QUIC header config. > infra/conf: unknown config id: bogus");
}

}  // namespace
}  // namespace zerran::infra::conf
