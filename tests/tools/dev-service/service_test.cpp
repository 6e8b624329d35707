// The development service's side of the contract, spoken to with curl and envelopes made here.
#include "tools/dev-service/service.h"

#include <gtest/gtest.h>

#include "orbalin/pkg/api/records.h"
#include "support/engine.h"
#include "tools/dev-service/vmess_server.h"

namespace orbalin::tools::dev_service {
namespace {

namespace api = pkg::api;
namespace utils = pkg::utils;
using ::zerran::testing::RunCommand;

constexpr utils::AesKey kKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
// Seals a well-formed envelope that the service, holding kKey, cannot open.
constexpr utils::AesKey kOtherKey = {1};

// Starts a fresh service with one account for each test. A request goes through Envelope, which
// seals the record, and Post, which sends it over HTTP and decodes the outer reply; the test then
// opens the reply's Data itself with kKey.
class DevService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zero ports are chosen by the system, so tests ask the service for its URLs. The public
    // address is what clients are told to proxy through, not where curl connects.
    service_ = std::make_unique<Service>(Options{
        .login_port = 0,
        .api_port = 0,
        .vmess_port = 0,
        .public_address = "10.9.8.7",
        .key = kKey,
        .accounts = {{.username = "alice", .password = "pw", .approved = true, .expire_at = "2031-05-06", .id = 5,
                      .uuid = "27848739-7e62-4138-9fd3-098a63964b6b"}},
    });
    ASSERT_TRUE(service_->Start());
  }

  // POSTs the body with curl and decodes the reply's outer record.
  api::ResponseObject Post(const std::string& url, const std::string& body) {
    // --data-binary sends the body unchanged, and -s keeps progress output out of the text that is
    // parsed. The ten-second limit turns a hanging service into a failed parse.
    auto r = RunCommand({"curl", "-s", "--max-time", "10", "-H", "Content-Type: application/json", "--data-binary", body, url});
    api::ResponseObject reply;
    // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure the
    // reply may hold defaults, and the caller's own checks run on those.
    EXPECT_TRUE(api::FromJSON(r.out, reply)) << r.out;
    return reply;
  }
  template <typename Record>
  std::string Envelope(const Record& r, const utils::AesKey& key = kKey) {
    // Two layers: the record becomes JSON and is encrypted, then the ciphertext becomes the Enc
    // field of a second, readable JSON record.
    return api::ToJSON(api::RawRequest{.Enc = *utils::EncryptByAes(key, api::ToJSON(r))});
  }
  // The path is appended without a slash, so BaseURL has to end in one.
  std::string ReportURL() const { return service_->BaseURL() + "zerran/report"; }

  std::unique_ptr<Service> service_;
};

TEST_F(DevService, SignInRepliesWithTheUserRecordInTheEnvelope) {
  auto reply = Post(service_->LoginURL(), Envelope(api::LoginRequest{.Username = "alice", .Password = "pw", .CpuID = "m"}));
  ASSERT_EQ(reply.Code, 200);
  // The outer code is readable without the key; the user record inside Data is not.
  auto plain = utils::OpenEnvelope(kKey, reply.Data);
  ASSERT_TRUE(plain) << plain.error().text;
  api::LoginResponse user;
  ASSERT_TRUE(api::FromJSON(*plain, user));
  EXPECT_EQ(user.ID, 5);
  EXPECT_EQ(user.Token.size(), 48u);
  // Address, UUID and port come from the options in SetUp, where vmess_port is 0. Comparing parsed
  // JSON leaves the order of the keys out of it.
  EXPECT_EQ(user.Zerran, nlohmann::json::parse(R"({"address":"10.9.8.7","id":"27848739-7e62-4138-9fd3-098a63964b6b","port":0})"));
  EXPECT_TRUE(user.IsActive);
  EXPECT_EQ(user.PCExpireAt, "2031-05-06");
  EXPECT_EQ(user.Username, "alice");
}

TEST_F(DevService, RefusalsCarryTheirCodeAndMessage) {
  struct Case {
    std::string name;
    std::string body;
    std::int64_t code;
    std::string msg;
  };
  // A wrong password and an unknown name get the same code and text, so the reply does not reveal
  // which names exist. The first case differs from the real password by case alone. The last three
  // fail at different depths, as JSON, as an envelope and at decryption, yet share one answer.
  const Case cases[] = {
      {"wrong password", Envelope(api::LoginRequest{.Username = "alice", .Password = "PW"}), 401, "用户名或密码错误"},
      {"unknown user", Envelope(api::LoginRequest{.Username = "mallory", .Password = "pw"}), 401, "用户名或密码错误"},
      {"not JSON", "alice:pw", 400, "请求格式错误"},
      {"no envelope", R"({"username":"alice","password":"pw"})", 400, "请求格式错误"},
      {"another key", Envelope(api::LoginRequest{.Username = "alice", .Password = "pw"}, kOtherKey), 400, "请求格式错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = Post(service_->LoginURL(), c.body);
    EXPECT_EQ(reply.Code, c.code);
    EXPECT_EQ(reply.Msg, c.msg);
    // A refusal carries its message in the outer record and seals nothing.
    EXPECT_EQ(reply.Data, "");
  }
}

TEST_F(DevService, ReportsNeedASignedInTokenAndCanBeReadBack) {
  // Sealed with the right key, so it is the unknown token that gets this report refused.
  auto refused = Post(ReportURL(), Envelope(api::ReportRequest{.Up = 1, .Down = 2, .Token = "made-up"}));
  EXPECT_EQ(refused.Code, 401);
  EXPECT_EQ(refused.Msg, "登录已失效，请重新登录");

  auto login = Post(service_->LoginURL(), Envelope(api::LoginRequest{.Username = "alice", .Password = "pw"}));
  api::LoginResponse user;
  ASSERT_TRUE(api::FromJSON(*utils::OpenEnvelope(kKey, login.Data), user));
  // The report holds no user name: the token from the sign-in reply is what ties it to alice in
  // the readout below.
  auto accepted = Post(ReportURL(), Envelope(api::ReportRequest{.Up = 0, .Down = 4096, .Token = user.Token}));
  ASSERT_EQ(accepted.Code, 200);
  api::BaseResponse base;
  ASSERT_TRUE(api::FromJSON(*utils::OpenEnvelope(kKey, accepted.Data), base));
  // Success is stated twice, in the outer record and again in the sealed one, and both are
  // checked.
  EXPECT_EQ(base.Code, 200);

  auto readout = RunCommand({"curl", "-s", "--max-time", "10",
                             "http://127.0.0.1:" + std::to_string(service_->api_port()) + "/dev/reports"});
  // The readout is plain JSON without an envelope, compared as exact text, so key order and
  // spacing count. The refused report's 1 and 2 must not show up.
  EXPECT_EQ(readout.out, R"([{"down":4096,"up":0,"username":"alice"}])");
}

TEST(VMessServerConfig, OnlyUsersWhoMayProxy) {
  // One account passes both conditions; each of the others fails exactly one, the approval or the
  // expiry date.
  const std::vector<Account> accounts = {
      {.username = "ok", .password = "p", .approved = true, .expire_at = "2999-01-01", .uuid = "11111111-1111-4111-8111-111111111111"},
      {.username = "waiting", .password = "p", .approved = false, .expire_at = "2999-01-01", .uuid = "22222222-2222-4222-8222-222222222222"},
      {.username = "expired", .password = "p", .approved = true, .expire_at = "2001-01-01", .uuid = "33333333-3333-4333-8333-333333333333"},
  };
  auto config = nlohmann::json::parse(VMessServerConfig("127.0.0.1", 12458, accounts));
  const auto& clients = config["inbounds"][0]["settings"]["clients"];
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]["id"], "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(config["inbounds"][0]["port"], 12458);
  // With nobody allowed to proxy the result is an empty string instead of a configuration with an
  // empty client list, so callers must check for it before parsing.
  EXPECT_EQ(VMessServerConfig("127.0.0.1", 12458, {accounts[1], accounts[2]}), "");
}

TEST(VMessServerConfig, PinnedNamesGoToTheirAddressAndTheAccessLogIsKept) {
  // The form is name=host:port with no part left out: these have nothing, no equals sign, no name,
  // no port separator, no host and an empty port.
  for (const char* bad : {"", "origin", "=127.0.0.1:80", "origin=127.0.0.1", "origin=:80", "origin=127.0.0.1:"}) {
    EXPECT_FALSE(ParsePinnedName(bad)) << bad;
  }
  auto pinned = ParsePinnedName("origin.test=127.0.0.1:8080");
  ASSERT_TRUE(pinned);
  const std::vector<Account> accounts = {
      {.username = "ok", .password = "p", .approved = true, .expire_at = "2999-01-01", .uuid = "11111111-1111-4111-8111-111111111111"}};
  auto config = nlohmann::json::parse(
      VMessServerConfig("127.0.0.1", 12458, accounts, {.pinned = {*pinned}, .access_log = "/tmp/access.log"}));
  EXPECT_EQ(config["log"]["access"], "/tmp/access.log");
  // The pinned name gets an outbound of its own, second in the list, which redirects to the fixed
  // address. The routing rule picks it by tag, so the two tags have to stay equal.
  EXPECT_EQ(config["outbounds"][1]["settings"]["redirect"], "127.0.0.1:8080");
  EXPECT_EQ(config["routing"]["rules"][0]["domain"][0], "full:origin.test");
  EXPECT_EQ(config["routing"]["rules"][0]["outboundTag"], config["outbounds"][1]["tag"]);
}

}  // namespace
}  // namespace orbalin::tools::dev_service
