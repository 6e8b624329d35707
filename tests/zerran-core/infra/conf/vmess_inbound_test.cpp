// The "vmess" inbound settings: the client list becomes the server's users.
#include <gtest/gtest.h>

#include "settings_support.h"
#include "zerran-core/proxy/vmess/inbound/config.pb.h"

namespace zerran::infra::conf {
namespace {

using testing::Dir;
using testing::EqualsText;
using testing::LoadAndBuild;
using testing::Unpack;

TEST(VMessInboundSettings, ClientsBecomeUsersInOrder) {
  auto built = LoadAndBuild(Dir::In, "vmess", R"({"clients": [
      {"id": "27848739-7e62-4138-9fd3-098a63964b6b", "alterId": 0, "email": "a@b", "level": 1, "security": "auto"},
      {"id": "9d0b2f2c6c1e4f558e3b3f3c1d2e4a5b", "alterId": 4, "security": "chacha20-poly1305"}]})");
  ASSERT_TRUE(built) << built.error().Text();
  const auto& config = dynamic_cast<const core::proxy::vmess::inbound::Config&>(**built);
  ASSERT_EQ(config.user_size(), 2);

  EXPECT_EQ(config.user(0).email(), "a@b");
  EXPECT_EQ(config.user(0).level(), 1u);
  auto first = Unpack(config.user(0).account());
  ASSERT_TRUE(first);
  EXPECT_TRUE(EqualsText(*first, "zerran.core.proxy.vmess.Account",
                         R"(id: "27848739-7e62-4138-9fd3-098a63964b6b" security_settings { type: AUTO })"));

  EXPECT_EQ(config.user(1).email(), "");
  EXPECT_EQ(config.user(1).level(), 0u);
  auto second = Unpack(config.user(1).account());
  ASSERT_TRUE(second);
  EXPECT_TRUE(EqualsText(*second, "zerran.core.proxy.vmess.Account",
                         R"(id: "9d0b2f2c6c1e4f558e3b3f3c1d2e4a5b" alter_id: 4
                            security_settings { type: CHACHA20_POLY1305 })"));
}

TEST(VMessInboundSettings, BuildFailures) {
  const struct Case {
    const char* name;
    const char* settings;
    const char* text;  // the start of the error text
  } cases[] = {
      {"no clients key", "{}", "infra/conf: 0 VMess client configured"},
      {"empty client list", R"({"clients": []})", "infra/conf: 0 VMess client configured"},
      {"id that is not a UUID", R"({"clients": [{"id": "not-a-uuid"}]})",
       "infra/conf: invalid VMess client id: not-a-uuid > "},
      {"client without id", R"({"clients": [{"email": "a@b"}]})", "infra/conf: invalid VMess client id:  > "},
      {"second client bad", R"({"clients": [{"id": "27848739-7e62-4138-9fd3-098a63964b6b"}, {"id": "x"}]})",
       "infra/conf: invalid VMess client id: x > "},
      {"client not an object", R"({"clients": ["x"]})", "infra/conf: invalid VMess user > "},
  };
  for (const auto& c : cases) {
    auto built = LoadAndBuild(Dir::In, "vmess", c.settings);
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().Text().rfind(c.text, 0), 0u) << c.name << ": " << built.error().Text();
  }
}

TEST(VMessInboundSettings, ClientListMustBeAList) {
  auto loaded = LoadInboundSettings("vmess", Json::parse(R"({"clients": {}})"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Text(), "infra/conf: VMessInboundConfig.clients > infra/conf: cannot read object {} as a list");
}

}  // namespace
}  // namespace zerran::infra::conf
