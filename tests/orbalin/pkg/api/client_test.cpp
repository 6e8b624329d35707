// The service client against the development service over loopback HTTP, and against peers that
// answer badly or not at all.
#include "orbalin/pkg/api/client.h"

#include <gtest/gtest.h>

#include <mutex>

#include "canned_server.h"
#include "orbalin/pkg/api/login.h"
#include "orbalin/pkg/utils/base64.h"
#include "orbalin/pkg/utils/log.h"
#include "tools/dev-service/service.h"

namespace orbalin::pkg::api {
namespace {

namespace dev = tools::dev_service;

constexpr utils::AesKey kKey = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

// Collects what the client logs, for the length of a test.
class LogLines {
 public:
  // The sink holds a pointer to this object, so the destructor takes it out before the lines go
  // away.
  LogLines() {
    utils::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(lock_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { utils::SetLogSink({}); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// The password follows from the name, and the id and uuid are the same for each account, so the
// tests can expect fixed values.
dev::Account MakeAccount(const std::string& name, bool approved, std::string expire_at) {
  return {.username = name, .password = "pass-of-" + name, .approved = approved,
          .expire_at = std::move(expire_at), .id = 7, .uuid = "b831381d-6324-4d53-ad4f-8cda48b30811"};
}

class ClientAgainstDevService : public ::testing::Test {
 protected:
  // The ports are given as 0, so clients take their addresses from the started service. A failed
  // ASSERT here makes gtest skip the test body.
  void SetUp() override {
    service_ = std::make_unique<dev::Service>(dev::Options{
        .login_port = 0,
        .api_port = 0,
        .vmess_port = 0,
        .key = kKey,
        .accounts = {MakeAccount("alice", true, "2999-12-31"), MakeAccount("bob", false, "2999-12-31"),
                     MakeAccount("carol", true, "2001-01-01")},
    });
    ASSERT_TRUE(service_->Start());
  }
  Client MakeClient() const {
    return Client(ClientSettings{.key = kKey, .login_endpoint = service_->LoginURL(), .base_url = service_->BaseURL()});
  }
  std::unique_ptr<dev::Service> service_;
};

TEST_F(ClientAgainstDevService, SignInOutcomes) {
  struct Case {
    std::string user, password;
    std::string error;           // of Login
    std::string refused_because;  // of UnAuthorized on the reply
  };
  // Refusal comes at two levels. A wrong password and an unknown user make Login itself fail, with
  // one and the same text. bob, not approved, and carol, whose account ended in 2001, sign in
  // without error, and only UnAuthorized turns them away.
  const Case cases[] = {
      {"alice", "pass-of-alice", "", ""},
      {"alice", "wrong", "用户名或密码错误", ""},
      {"nobody", "pass-of-alice", "用户名或密码错误", ""},
      {"bob", "pass-of-bob", "", "注册成功，等待审核"},
      {"carol", "pass-of-carol", "", "账号到期，请联系服务商"},
  };
  const auto client = MakeClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    auto reply = Login(client, LoginRequest{.Username = c.user, .Password = c.password, .CpuID = "machine-1"});
    if (!c.error.empty()) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->Username, c.user);
    EXPECT_EQ(reply->ID, 7);
    // These hold for bob and carol too: their replies carry a token and the connection record, so
    // only UnAuthorized tells a caller that the account may not be used.
    EXPECT_FALSE(reply->Token.empty());
    EXPECT_EQ(reply->Zerran["id"], "b831381d-6324-4d53-ad4f-8cda48b30811");
    EXPECT_EQ(reply->Zerran["address"], "127.0.0.1");
    auto [refused, why] = UnAuthorized(*reply);
    EXPECT_EQ(refused, !c.refused_because.empty());
    EXPECT_EQ(why, c.refused_because);
  }
}

TEST_F(ClientAgainstDevService, TheLoginEndpointSettingMayBeBase64) {
  // auto copies the settings while the temporary client still exists.
  auto settings = MakeClient().settings();
  settings.login_endpoint = utils::EncodeBase64(service_->LoginURL());
  auto reply = Login(Client(settings), LoginRequest{.Username = "alice", .Password = "pass-of-alice"});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->Username, "alice");
}

TEST_F(ClientAgainstDevService, LogLinesCarryNoSecrets) {
  LogLines log;
  auto reply = Login(MakeClient(), LoginRequest{.Username = "alice", .Password = "pass-of-alice", .CpuID = "m"});
  ASSERT_TRUE(reply) << reply.error().text;
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "req url: " + service_->LoginURL());
  // The checks for absent secrets would also pass if no reply was logged, so the test asks for at
  // least one such line.
  bool logged_reply = false;
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    logged_reply |= line.starts_with("resp: ");
    // Neither the secrets nor the envelopes that carry them: the key that opens those sits in the
    // settings beside the log.
    for (const std::string& secret : {std::string("pass-of-alice"), reply->Token, std::string("b831381d"),
                                      std::string("\"enc\"")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << secret;
    }
  }
  EXPECT_TRUE(logged_reply);
}

TEST(ClientSettings, WithoutAKeyNothingIsSent) {
  // The peer would answer, so a count of 0 shows that Login gave up before sending.
  CannedServer peer(HTTPReply("{}"));
  auto reply = Login(Client(ClientSettings{.login_endpoint = peer.URL()}), LoginRequest{.Username = "a"});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text.find("serviceKey"), std::string::npos) << reply.error().text;
  EXPECT_EQ(peer.requests(), 0);
}

// The client is shared by the process, so the expected address holds only if no earlier call to
// NewClient was made in it.
TEST(ClientSettings, NewClientIsMadeOnceAndKeepsTheFirstSettings) {
  Client& first = NewClient(ClientSettings{.base_url = "http://first/v1/"});
  Client& second = NewClient(ClientSettings{.base_url = "http://second/v1/"});
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.baseURL(), "http://first/v1/");
}

// An envelope of exactly the given bytes, without padding, so a reply can end in any byte. CFB
// enciphers byte by byte: the first n bytes of the padded ciphertext are those of the n bytes.
std::string RawEnvelope(const std::string& plain) {
  auto sealed = utils::EncryptByAesWithIV(kKey, utils::AesIV{}, plain);
  auto raw = utils::DecodeBase64(*sealed);
  // The first 16 bytes are the IV. For a plain text of 3 bytes, 19 are kept, and the padding that
  // EncryptByAesWithIV added is cut off.
  return utils::EncodeBase64(raw->substr(0, 16 + plain.size()));
}

TEST(ClientAgainstBadPeers, EachGivesAClearErrorValue) {
  const std::string sixteen_bytes = utils::EncodeBase64(std::string(16, 'x'));
  struct Case {
    std::string name;
    std::optional<std::string> reply;
    std::string error_contains;
  };
  // The last byte of an opened payload is its padding length. In {}\x09 it asks for 9 bytes of 3,
  // which leaves nothing to parse; in [1]\x01 it removes only itself and leaves an array. The
  // truncated body promises 100 bytes and sends 12. The huge one is 3145728 spaces, over the limit
  // of 1048576. A refusal's msg is reported even when its data is not base64.
  const Case cases[] = {
      {"refusal with garbage data", HTTPReply(R"({"data":"%%%not base64","code":500,"msg":"服务繁忙"})"), "服务繁忙"},
      {"refusal with an empty msg", HTTPReply(R"({"code":403})"), ""},
      {"data of only an IV", HTTPReply(R"({"data":")" + sixteen_bytes + R"(","code":200})"),
       "unexpected end of JSON input"},
      {"padding longer than the payload", HTTPReply(R"({"data":")" + RawEnvelope("{}\x09") + R"(","code":200})"),
       "unexpected end of JSON input"},
      {"payload that is not a record", HTTPReply(R"({"data":")" + RawEnvelope("[1]\x01") + R"(","code":200})"),
       "invalid JSON: expected an object"},
      {"body not JSON", HTTPReply("<html>bad gateway</html>", 502), "invalid JSON"},
      {"code of the wrong kind", HTTPReply(R"({"code":"200"})"), "JSON field \"code\" is not an integer"},
      {"truncated body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"code\":200,", "reading the reply failed"},
      {"huge body", HTTPReply(std::string(3 << 20, ' ')), "reply larger than 1048576 bytes"},
      {"no answer at all", std::nullopt, "reading the reply failed or timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer peer(c.reply);
    // The short read timeout ends the row whose peer stays silent; that peer keeps the connection
    // open until its destructor runs.
    const Client client(ClientSettings{.key = kKey,
                                       .login_endpoint = peer.URL(),
                                       .connect_timeout = std::chrono::seconds(2),
                                       .read_timeout = std::chrono::seconds(1)});
    auto reply = Login(client, LoginRequest{.Username = "a", .Password = "b"});
    ASSERT_FALSE(reply);
    // find with an empty text matches anything, so a row without words asks for an empty error
    // text instead.
    if (c.error_contains.empty()) {
      EXPECT_EQ(reply.error().text, "");
    } else {
      EXPECT_NE(reply.error().text.find(c.error_contains), std::string::npos) << reply.error().text;
    }
  }
}

TEST(ClientAgainstBadPeers, NoServiceListening) {
  std::uint16_t closed_port;
  {
    CannedServer gone(std::nullopt);
    // The scheme, the loopback address and the colon take 7 + 9 + 1 = 17 characters, so the rest
    // of the URL is the port. The server's destructor closes the listener at the end of this
    // block, before the client connects.
    closed_port = static_cast<std::uint16_t>(std::stoi(gone.URL("").substr(17)));
  }
  const Client client(ClientSettings{.key = kKey,
                                     .login_endpoint = "http://127.0.0.1:" + std::to_string(closed_port) + "/v1/user/login/"});
  auto reply = Login(client, LoginRequest{});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text.find("cannot connect"), std::string::npos) << reply.error().text;
}

TEST(ClientAgainstBadPeers, AddressesThatCannotBeUsed) {
  struct Case {
    std::string setting;
    std::string error;
  };
  const Case cases[] = {
      {"", "no login endpoint is set (\"loginEndpoint\" in settings.json)"},
      {"ftp://127.0.0.1/", "the login endpoint setting is neither an http:// address nor base64 text"},
      {utils::EncodeBase64("ftp://127.0.0.1/"), "unsupported service address \"ftp://127.0.0.1/\": expected http://host[:port]/path"},
      {"http:///v1/", "unsupported service address \"http:///v1/\": expected http://host[:port]/path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // The key is set so that the error for a missing key cannot come instead.
    auto reply = Login(Client(ClientSettings{.key = kKey, .login_endpoint = c.setting}), LoginRequest{});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text, c.error);
  }
}

}  // namespace
}  // namespace orbalin::pkg::api
