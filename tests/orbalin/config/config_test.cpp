// The configuration folder, the run status and the settings (docs/settings.md).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "orbalin/config/config.h"
#include "orbalin/config/settings.h"

namespace orbalin::config {
namespace {

TEST(ConfigureDir, MadeUnderTheHomeWithItsParents) {
  // The home sits two levels down, in a and b below a folder named after the process number, so
  // neither it nor its parents exist when InitConfigureDir runs. The number keeps parallel test
  // runs apart.
  auto home = std::filesystem::temp_directory_path() / ("orbalin-home-" + std::to_string(::getpid())) / "a" / "b";
  std::filesystem::remove_all(home.parent_path().parent_path());
  std::string dir = InitConfigureDir(home.string());
  EXPECT_EQ(dir, home.string() + "/.orbalin");
  EXPECT_EQ(ConfigureDir(), dir);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // Without a home folder the name is relative to the working folder.
  EXPECT_EQ(InitConfigureDir(platform::Fail("no home")), ".orbalin");
  std::filesystem::remove_all(".orbalin");
  std::filesystem::remove_all(home.parent_path().parent_path());
}

TEST(RunStatus, StartsStoppedAndHoldsWhatIsSet) {
  // The status belongs to the process, so this holds only while no test before it in the same
  // process has called SetStatus.
  EXPECT_EQ(GetStatus(), kStopped);  // a fresh process
  SetStatus(kRunning);
  // The bare numbers 1 and 2 pin the values of kRunning and kStopped, so renumbering them fails
  // here.
  EXPECT_EQ(GetStatus(), 1);
  SetStatus(kStopped);
  EXPECT_EQ(GetStatus(), 2);
}

TEST(Settings, DefaultsWithoutAFile) {
  auto s = LoadSettings("/nonexistent/orbalin/settings.json");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->service_key, "");
  EXPECT_EQ(s->login_endpoint, "http://127.0.0.1:8008/v1/user/login/");
  EXPECT_EQ(s->report_seconds, 180);
  EXPECT_EQ(s->account_check_seconds, 300);
  // An unset key passes loading and fails only when its bytes are asked for, with a message that
  // names the setting.
  auto key = s->ServiceKeyBytes();
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().text.find("serviceKey"), std::string::npos);
}

TEST(Settings, FileOverridesEachKey) {
  auto s = ParseSettings(R"({"serviceKey":"00112233445566778899aabbccddeeff","loginEndpoint":"https://a/v1/user/login/",
    "serviceBase":"https://a","website":"https://w/","websiteTooltip":"w","supportLine":"S 1","footer":"F",
    "pacAddress":"https://a/pac.js","reportSeconds":5,"accountCheckSeconds":7})",
                         "x.json");
  ASSERT_TRUE(s) << s.error().text;
  // The 32 hex digits become 16 bytes. The first is a zero byte, so the length must be given:
  // without it std::string would stop there and be empty.
  EXPECT_EQ(s->ServiceKeyBytes().value(), std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
  EXPECT_EQ(s->service_base, "https://a");
  EXPECT_EQ(s->website, "https://w/");
  EXPECT_EQ(s->website_tooltip, "w");
  EXPECT_EQ(s->support_line, "S 1");
  EXPECT_EQ(s->footer, "F");
  EXPECT_EQ(s->pac_address, "https://a/pac.js");
  EXPECT_EQ(s->report_seconds, 5);
  EXPECT_EQ(s->account_check_seconds, 7);
}

TEST(Settings, BadFilesNameTheFileAndTheProblem) {
  struct Case {
    const char* text;
    const char* words;
  };
  // A key of three digits is refused at parsing already, not first by ServiceKeyBytes.
  for (const Case& c : {Case{"{", "parse error"}, Case{"[1]", "JSON 对象"},
                        Case{R"({"website": 3})", "\"website\" 应是字符串"},
                        Case{R"({"reportSeconds": "5"})", "\"reportSeconds\" 应是正整数"},
                        Case{R"({"serviceKey": "abc"})", "32 位十六进制"}}) {
    auto s = ParseSettings(c.text, "/home/u/.orbalin/settings.json");
    ASSERT_FALSE(s) << c.text;
    // rfind from position 0 can match only at the start, so the message must begin with the file's
    // name.
    EXPECT_EQ(s.error().text.rfind("设置文件 /home/u/.orbalin/settings.json 有错误: ", 0), 0u) << s.error().text;
    EXPECT_NE(s.error().text.find(c.words), std::string::npos) << s.error().text;
  }
}

TEST(Settings, EnvironmentNamesAnotherFile) {
  ::setenv(kSettingsEnv, "/etc/orbalin.json", 1);
  // The variable names the whole file, so the folder passed in plays no part.
  EXPECT_EQ(SettingsPath("/home/u/.orbalin"), "/etc/orbalin.json");
  ::unsetenv(kSettingsEnv);
  EXPECT_EQ(SettingsPath("/home/u/.orbalin"), "/home/u/.orbalin/settings.json");
}

}  // namespace
}  // namespace orbalin::config
