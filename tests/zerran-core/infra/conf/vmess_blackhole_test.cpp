#include <gtest/gtest.h>

#include <string>

#include "settings_support.h"
#include "zerran-core/common/protocol/user.pb.h"
#include "zerran-core/proxy/blackhole/config.pb.h"
#include "zerran-core/proxy/vmess/account.pb.h"
#include "zerran-core/proxy/vmess/outbound/config.pb.h"

namespace zerran::infra::conf {
namespace {

using testing::Dir;
using testing::EqualsText;
using testing::LoadAndBuild;
using testing::Unpack;

namespace vmess = ::zerran::core::proxy::vmess;

const vmess::outbound::Config& AsVMess(const MessagePtr& m) {
  return dynamic_cast<const vmess::outbound::Config&>(*m);
}

TEST(VMessOutboundSettings, KeepsServersUsersAndTheirOrder) {
  auto built = LoadAndBuild(Dir::Out, "VMess", R"({"vnext":[
      {"address":"one.example","port":12458,"users":[
          {"id":"27848739-7e62-4138-9fd3-098a63964b6b","alterId":0,"email":"a@example.invalid","level":1,
           "security":"auto","experiments":"AuthenticatedLength"},
          {"id":"second"}]},
      {"address":"127.0.0.1","port":443,"users":[{"id":"third","alterId":4}]}]})");
  ASSERT_TRUE(built) << built.error().Text();
  const auto& config = AsVMess(*built);
  ASSERT_EQ(config.receiver_size(), 2);

  const auto& first = config.receiver(0);
  EXPECT_EQ(first.address().domain(), "one.example");
  EXPECT_EQ(first.port(), 12458u);
  ASSERT_EQ(first.user_size(), 2);
  EXPECT_EQ(first.user(0).level(), 1u);
  EXPECT_EQ(first.user(0).email(), "a@example.invalid");
  EXPECT_EQ(first.user(0).account().type(), "zerran.core.proxy.vmess.Account");
  auto account = Unpack(first.user(0).account());
  ASSERT_TRUE(account);
  EXPECT_TRUE(EqualsText(*account, "zerran.core.proxy.vmess.Account",
                         R"(id: "27848739-7e62-4138-9fd3-098a63964b6b" security_settings { type: AUTO }
                            tests_enabled: "AuthenticatedLength")"));
  auto second = Unpack(first.user(1).account());
  ASSERT_TRUE(second);
  EXPECT_TRUE(EqualsText(*second, "zerran.core.proxy.vmess.Account", R"(id: "second" security_settings { type: AUTO })"));
  EXPECT_EQ(first.user(1).level(), 0u);
  EXPECT_EQ(first.user(1).email(), "");

  const auto& other = config.receiver(1);
  EXPECT_EQ(other.address().ip(), std::string("\x7f\x00\x00\x01", 4));
  EXPECT_EQ(other.port(), 443u);
  ASSERT_EQ(other.user_size(), 1);
  auto third = Unpack(other.user(0).account());
  ASSERT_TRUE(third);
  EXPECT_TRUE(EqualsText(*third, "zerran.core.proxy.vmess.Account",
                         R"(id: "third" alter_id: 4 security_settings { type: AUTO })"));
}

TEST(VMessOutboundSettings, SecurityWords) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("security":"aes-128-gcm")", "AES128_GCM"},
      {R"("security":"AES-128-GCM")", "AES128_GCM"},
      {R"("security":"chacha20-poly1305")", "CHACHA20_POLY1305"},
      {R"("security":"auto")", "AUTO"},
      {R"("security":"None")", "NONE"},
      {R"("security":"zero")", "ZERO"},
      {R"("security":"legacy")", "AUTO"},
      {R"("security":"")", "AUTO"},
      {R"("id":"x")", "AUTO"},  // absent
  };
  for (const auto& [key, type] : cases) {
    const std::string settings = std::string(R"({"vnext":[{"address":"a.example","users":[{)") + key + "}]}]}";
    auto built = LoadAndBuild(Dir::Out, "vmess", settings);
    ASSERT_TRUE(built) << key << ": " << built.error().Text();
    auto account = Unpack(AsVMess(*built).receiver(0).user(0).account());
    ASSERT_TRUE(account);
    const auto& a = dynamic_cast<const vmess::Account&>(*account);
    EXPECT_EQ(core::common::protocol::SecurityType_Name(a.security_settings().type()), type) << key;
  }
}

TEST(BlackholeSettings, ResponseKinds) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"response":{"type":"http"}})", "zerran.core.proxy.blackhole.HTTPResponse"},
      {R"({"response":{"type":"HTTP","body":"ignored"}})", "zerran.core.proxy.blackhole.HTTPResponse"},
      {R"({"response":{"type":"none"}})", "zerran.core.proxy.blackhole.NoneResponse"},
  };
  for (const auto& [settings, type] : cases) {
    auto built = LoadAndBuild(Dir::Out, "blackhole", settings);
    ASSERT_TRUE(built) << settings << ": " << built.error().Text();
    const auto& config = dynamic_cast<const core::proxy::blackhole::Config&>(**built);
    ASSERT_TRUE(config.has_response()) << settings;
    EXPECT_EQ(config.response().type(), type) << settings;
    EXPECT_TRUE(Unpack(config.response())) << settings;
  }
}

}  // namespace
}  // namespace zerran::infra::conf
