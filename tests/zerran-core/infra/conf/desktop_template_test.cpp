// The "settings" objects of the desktop program's engine template, as it fills them in.
#include <gtest/gtest.h>

#include "settings_support.h"
#include "zerran-core/proxy/vmess/outbound/config.pb.h"

namespace zerran::infra::conf {
namespace {

using testing::Dir;
using testing::EqualsText;
using testing::LoadAndBuild;
using testing::Unpack;

TEST(DesktopTemplateSettings, Inbounds) {
  // One object serves two protocols: each takes the keys it knows and ignores the others without
  // failing.
  const char* local = R"({"auth": "noauth", "udp": true, "allowTransparent": false})";

  auto socks = LoadAndBuild(Dir::In, "socks", local);
  ASSERT_TRUE(socks) << socks.error().Text();
  // The first star opens the result and the second the pointer to the message. The expected side
  // is protobuf text form, in which fields at their default value do not appear.
  EXPECT_TRUE(EqualsText(**socks, "zerran.core.proxy.socks.ServerConfig", "auth_type: NO_AUTH udp_enabled: true"));

  // Only "allowTransparent" means something to HTTP: every field stays zero and there is no map.
  auto http = LoadAndBuild(Dir::In, "http", local);
  ASSERT_TRUE(http) << http.error().Text();
  EXPECT_TRUE(EqualsText(**http, "zerran.core.proxy.http.ServerConfig", ""));

  // With just an address given, the network falls back to TCP and no port is stored.
  auto api = LoadAndBuild(Dir::In, "dokodemo-door", R"({"address": "127.0.0.1"})");
  ASSERT_TRUE(api) << api.error().Text();
  EXPECT_TRUE(EqualsText(**api, "zerran.core.proxy.dokodemo.Config",
                         R"(address { ip: "\177\000\000\001" } networks: TCP)"));
}

TEST(DesktopTemplateSettings, Outbounds) {
  auto proxy = LoadAndBuild(Dir::Out, "vmess", R"({
      "vnext": [{
          "address": "203.0.113.7",
          "port": 12458,
          "users": [{"id": "27848739-7e62-4138-9fd3-098a63964b6b", "alterId": 0,
                     "email": "user@example.invalid", "security": "auto"}]
      }]})");
  ASSERT_TRUE(proxy) << proxy.error().Text();
  // A cast to a reference throws std::bad_cast if another message type was built, so the test
  // cannot go on with the wrong one.
  const auto& vmess = dynamic_cast<const core::proxy::vmess::outbound::Config&>(**proxy);
  ASSERT_EQ(vmess.receiver_size(), 1);
  EXPECT_EQ(vmess.receiver(0).address().ip(), std::string("\xcb\x00\x71\x07", 4));
  EXPECT_EQ(vmess.receiver(0).port(), 12458u);
  ASSERT_EQ(vmess.receiver(0).user_size(), 1);
  EXPECT_EQ(vmess.receiver(0).user(0).email(), "user@example.invalid");
  // The account is a typed message nested in the user, so it has to be opened separately. Its
  // "alterId" of 0 is the default and leaves no trace in the text below.
  auto account = Unpack(vmess.receiver(0).user(0).account());
  ASSERT_TRUE(account);
  EXPECT_TRUE(EqualsText(*account, "zerran.core.proxy.vmess.Account",
                         R"(id: "27848739-7e62-4138-9fd3-098a63964b6b" security_settings { type: AUTO })"));

  // An empty settings object is valid and gives a message with nothing set.
  auto direct = LoadAndBuild(Dir::Out, "freedom", "{}");
  ASSERT_TRUE(direct) << direct.error().Text();
  EXPECT_TRUE(EqualsText(**direct, "zerran.core.proxy.freedom.Config", ""));

  // The response is stored as a typed message whose name is chosen by "type"; having no fields
  // set, it shows a type and no value.
  auto block = LoadAndBuild(Dir::Out, "blackhole", R"({"response": {"type": "http"}})");
  ASSERT_TRUE(block) << block.error().Text();
  EXPECT_TRUE(EqualsText(**block, "zerran.core.proxy.blackhole.Config",
                         R"(response { type: "zerran.core.proxy.blackhole.HTTPResponse" })"));
}

}  // namespace
}  // namespace zerran::infra::conf
