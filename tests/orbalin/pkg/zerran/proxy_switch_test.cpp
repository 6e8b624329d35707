// Switching the proxy: the template filled from the user's settings, the geo data step, the order
// of engine start and system proxy with their failures, and the real engine built from the
// carried template and geo files on the program's fixed ports.
#include "orbalin/pkg/zerran/proxy_switch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orbalin/config/config.h"
#include "orbalin/log/log.h"
#include "orbalin/pkg/zerran/engine.h"
#include "orbalin/pkg/zerran/template.h"
#include "support/engine.h"

namespace orbalin::pkg::zerran {
namespace {

using Json = nlohmann::json;

std::string CarriedTemplate() { return std::string(*embed::Find(EngineFiles(), kTemplateName)); }

// The filled template's proxy server: address, port and user id.
struct Server {
  Json address, port, id;
};
// Finds the outbound tagged "proxy" and reads its first server and first user. Address and id fall
// back to null because filling the template may remove their lines. Without such an outbound all
// three are null.
Server ProxyServer(const std::string& filled) {
  auto doc = Json::parse(filled);
  for (const auto& outbound : doc["outbounds"]) {
    if (outbound["tag"] != "proxy") continue;
    const auto& vnext = outbound["settings"]["vnext"][0];
    return {vnext.value("address", Json()), vnext["port"], vnext["users"][0].value("id", Json())};
  }
  return {};
}

TEST(FillTemplate, TakesTheFirstAddressAndIdOfTheSortedSettingsText) {
  struct Case {
    const char* what;
    const char* settings;
    const char* text;  // the settings text the patterns read
    Json address, id;
  } cases[] = {
      {"address, id and port: the port stays", R"({"port":443,"id":"b831381d-6324-4d53-ad4f-8cda48b30811","address":"203.0.113.9"})",
       R"({"address":"203.0.113.9","id":"b831381d-6324-4d53-ad4f-8cda48b30811","port":443})", "203.0.113.9",
       "b831381d-6324-4d53-ad4f-8cda48b30811"},
      {"a nested address that comes first wins", R"({"id":"u-1","address":"top.example","a":{"address":"nested.example","port":1}})",
       R"({"a":{"address":"nested.example","port":1},"address":"top.example","id":"u-1"})", "nested.example", "u-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The settings text has its keys sorted at each level, whatever order the input had. In the
    // second case "a" sorts before "address", so the nested address is the first one in the text
    // and wins over top.example.
    const std::string text = SettingsText(nlohmann::ordered_json::parse(c.settings));
    EXPECT_EQ(text, c.text);
    auto server = ProxyServer(FillTemplate(CarriedTemplate(), text));
    EXPECT_EQ(server.address, c.address);
    EXPECT_EQ(server.id, c.id);
    // The template's own port: the 443 in the first case's settings never reaches the document.
    EXPECT_EQ(server.port, 12458);
  }
}

TEST(FillTemplate, APlaceholderWithoutAMatchIsRemovedAndTheRestKeptByteForByte) {
  const std::string tmpl = "{\r\n    \"address\": \"__ADDRESS__\",\r\n    \"id\": \"__ID__\"\r\n}\r\n";
  // The address line goes together with its comma, leaving its indent and line break. The id line
  // is replaced by the matched settings text itself, hence no space after the colon.
  EXPECT_EQ(FillTemplate(tmpl, R"({"id":"x"})"), "{\r\n    \r\n    \"id\":\"x\"\r\n}\r\n");
  EXPECT_EQ(FillTemplate(tmpl, "null"), "{\r\n    \r\n    \r\n}\r\n");
  // Only the exact placeholder lines are replaced.
  EXPECT_EQ(FillTemplate("\"address\":\"__ADDRESS__\",", R"({"address":"h",})"), "\"address\":\"__ADDRESS__\",");
}

// Collects the desktop log for one test.
class LogCapture {
 public:
  // tmpfile gives a file without a lasting name that vanishes when closed.
  LogCapture() : file_(std::tmpfile()) { log::SetOutput(file_); }
  ~LogCapture() {
    // The log is turned away from the file first, so that nothing is written to it once it is
    // closed.
    log::SetOutput(nullptr);
    std::fclose(file_);
  }
  std::string Text() {
    // The log writes and this method reads through the same stream, and C asks for a flush or a
    // reposition between the two.
    std::fflush(file_);
    std::rewind(file_);
    std::stringstream s;
    // An int, so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(file_)) != EOF;) s.put(static_cast<char>(c));
    return s.str();
  }

 private:
  std::FILE* file_;
};

class ProxySwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("orbalin-switch-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The status is global to the process, so each test starts from a known one.
    config::SetStatus(config::kStopped);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Builds links that note each call in order and act on nothing outside the fixture. The lambdas
  // hold the fixture and read the failure flags when called, so a test can flip a flag after its
  // ProxySwitch is built.
  SwitchLinks Links() {
    return {.config_dir = dir.string(),
            .pac_address = "http://127.0.0.1:8008/pac.js",
            .start_engine = [this](std::string_view json) -> ::zerran::Result<void> {
              calls.push_back("start engine");
              // The document is kept even when the start is about to fail, so tests can look at
              // what the engine was given.
              started = std::string(json);
              if (engine_fails) return ::zerran::unexpected(::zerran::Error({}, "failed to create server"));
              return {};
            },
            .set_proxy = [this](const std::string& pac) -> platform::Result<> {
              calls.push_back("set proxy " + pac);
              if (set_fails) return platform::Fail("no desktop proxy settings here");
              return {};
            },
            .unset_proxy = [this]() -> platform::Result<> {
              calls.push_back("unset proxy");
              if (unset_fails) return platform::Fail("exit status 1");
              return {};
            },
            .message_box = [this](const std::string& text, const std::string& caption) {
              calls.push_back("box " + caption + ": " + text);
            }};
  }
  static store::Json User() {
    // Port 1 is there to be ignored, as the template's port stays.
    return store::Json::parse(R"({"id":7,"token":"t","zerran":{"address":"127.0.0.1","id":"b831381d-6324-4d53-ad4f-8cda48b30811","port":1},"username":"demo"})");
  }

  std::filesystem::path dir;
  std::vector<std::string> calls;
  std::string started;
  bool engine_fails = false, set_fails = false, unset_fails = false;
};

TEST_F(ProxySwitchTest, StartWritesTheGeoFilesStartsTheEngineThenSetsTheProxy) {
  ProxySwitch proxy(Links());
  ASSERT_TRUE(proxy.startProxy(User()));
  // The desktop is pointed at the engine only once the engine has started.
  EXPECT_EQ(calls, (std::vector<std::string>{"start engine", "set proxy http://127.0.0.1:8008/pac.js"}));
  EXPECT_EQ(config::GetStatus(), config::kRunning);
  auto server = ProxyServer(started);
  EXPECT_EQ(server.address, "127.0.0.1");
  EXPECT_EQ(server.id, "b831381d-6324-4d53-ad4f-8cda48b30811");
  for (std::string_view name : kGeoFileNames) {
    std::ifstream in(dir / name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, *embed::Find(EngineFiles(), name)) << name;
    // Equality alone would also hold for two empty files.
    EXPECT_GT(bytes.size(), 1000u) << name;
  }
  // The variable has to name the folder the geo files were just written to.
  EXPECT_EQ(std::getenv(kAssetEnv), dir.string());

  EXPECT_TRUE(proxy.stopProxy());
  EXPECT_EQ(calls.back(), "unset proxy");
  EXPECT_EQ(config::GetStatus(), config::kStopped);
}

TEST_F(ProxySwitchTest, FailuresAreLoggedAndLeaveTheStatus) {
  LogCapture log;
  engine_fails = true;
  ProxySwitch proxy(Links());
  // startProxy returns true though the engine failed; the failure shows only in the log and the
  // status. The system proxy is then left alone, as the calls below confirm.
  EXPECT_TRUE(proxy.startProxy(User()));
  EXPECT_EQ(calls, (std::vector<std::string>{"start engine"}));
  EXPECT_EQ(config::GetStatus(), config::kStopped);

  engine_fails = false;
  set_fails = true;
  EXPECT_TRUE(proxy.startProxy(User()));
  // The engine came up this time, but without the system proxy the status does not become running.
  EXPECT_EQ(config::GetStatus(), config::kStopped);

  set_fails = false;
  ASSERT_TRUE(proxy.startProxy(User()));
  unset_fails = true;
  EXPECT_TRUE(proxy.stopProxy());
  // The start before it had set the status to running, so this shows that a failed unset still
  // ends as stopped.
  EXPECT_EQ(config::GetStatus(), config::kStopped);

  const auto text = log.Text();
  EXPECT_NE(text.find("start zerran err: failed to create server"), std::string::npos) << text;
  EXPECT_NE(text.find("set proxy err: no desktop proxy settings here"), std::string::npos) << text;
  EXPECT_NE(text.find("unset proxy err: exit status 1"), std::string::npos) << text;
  // The id is part of every document handed to the engine, so the log must not repeat that
  // document.
  EXPECT_EQ(text.find("b831381d"), std::string::npos) << "the user's id reached the log";
}

TEST_F(ProxySwitchTest, WithoutTheTemplateABoxSaysSoAndNothingStarts) {
  // All embedded files but the template, so the lookup of the template is the one thing that can
  // fail.
  std::vector<embed::File> geo_only;
  for (const auto& f : EngineFiles()) {
    if (f.path != kTemplateName) geo_only.push_back(f);
  }
  auto links = Links();
  links.files = geo_only;
  ProxySwitch proxy(links);
  // Unlike a failing engine or proxy, a missing template makes startProxy return false.
  EXPECT_FALSE(proxy.startProxy(User()));
  EXPECT_EQ(calls, (std::vector<std::string>{"box 系统提示: 获取代理配置失败, 请重试: open setting.json: file does not exist"}));
}

TEST_F(ProxySwitchTest, GeoStepFailuresAreLoggedAndTheStartGoesOn) {
  LogCapture log;
  auto links = Links();
  // The parent folder does not exist either, so writing the geo files fails.
  links.config_dir = (dir / "missing" / "folder").string();
  ProxySwitch proxy(links);
  EXPECT_TRUE(proxy.startProxy(User()));
  EXPECT_EQ(config::GetStatus(), config::kRunning);
  const auto text = log.Text();
  // First and last occurrence differ only when the text is there at least twice; with none at all
  // both searches give npos and the check fails.
  EXPECT_NE(text.find("有错误"), text.rfind("有错误")) << "one line per geo file: " << text;
}

// The real engine from the carried template and geo files, on 2081, 2082 and 10096.
TEST_F(ProxySwitchTest, TheRealEngineIsReplacedOnStartAndKeepsServingAfterStop) {
  ::zerran::testing::Servers servers;
  // A local web server stands in for the destination, so the test needs no outside network.
  const auto origin = "http://127.0.0.1:" + std::to_string(servers.HttpOrigin()) + "/private";
  Engine engine;
  bool pointed = false;
  auto links = Links();
  // The filled template goes to the real engine, which opens its listeners on the fixed ports;
  // these must be free on the machine running the test.
  links.start_engine = [&engine](std::string_view json) { return engine.Start(json); };
  // A flag takes the place of the desktop's setting, so the test does not change the proxy of the
  // machine it runs on.
  links.set_proxy = [&pointed](const std::string&) -> platform::Result<> {
    pointed = true;
    return {};
  };
  links.unset_proxy = [&pointed]() -> platform::Result<> {
    pointed = false;
    return {};
  };
  LogCapture log;
  ProxySwitch proxy(links);
  ASSERT_TRUE(proxy.startProxy(User()));
  // The true result above does not prove that the engine runs, as failures are only logged, so the
  // status is checked and the log shown.
  ASSERT_EQ(config::GetStatus(), config::kRunning) << log.Text();
  // The second start closes the first engine before its own listeners open on the same ports.
  ASSERT_TRUE(proxy.startProxy(User()));
  ASSERT_EQ(config::GetStatus(), config::kRunning) << log.Text();
  EXPECT_TRUE(proxy.stopProxy());
  EXPECT_FALSE(pointed);
  // A private address goes direct: the engine still serves after the stop.
  auto fetched = ::zerran::testing::RunCommand({"curl", "-s", "--max-time", "10", "-x", "http://127.0.0.1:2081", origin});
  // Port 2081 still answers although stopProxy has run: stopping takes back the system proxy and
  // leaves the engine up. The user's server is not needed for this, since the origin's private
  // address is reached directly.
  EXPECT_EQ(fetched.status, 0);
  EXPECT_EQ(fetched.out, "hello from /private");
}

}  // namespace
}  // namespace orbalin::pkg::zerran
