// The entry up to the tray: the log file and its line format, the single-instance
// checks and a store held by a second process, each with its message box text and caption, and a
// settings file that is not JSON.
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/orbalin/shell/harness.h"

namespace orbalin::shell::testing {
namespace {

using platform::headless::Shown;

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed match
// in the caller.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EntryTest : public ShellTest {};

// Both ports are taken, yet a single box appears, which pins the proxy port as the check that runs
// first and ends the start.
TEST_F(EntryTest, SecondCopyMeetsTheProxyPortFirst) {
  Listener proxy, web;
  options.proxy_port = proxy.port;
  options.web_port = web.port;
  EXPECT_EQ(RunToEnd(), 0);
  EXPECT_EQ(dialog->Boxes(), (std::vector<Shown>{{"已经登录", "提示"}}));
  EXPECT_FALSE(tray->Running());
  EXPECT_TRUE(parts.Calls().empty());  // not even the proxy clear
}

TEST_F(EntryTest, SecondCopyBeforeTheEngineMeetsTheWebPort) {
  Listener web;
  // The proxy port keeps the free number from SetUp, so the first check passes and this one
  // decides.
  options.web_port = web.port;
  EXPECT_EQ(RunToEnd(), 0);
  EXPECT_EQ(dialog->Boxes(), (std::vector<Shown>{{"登录器可能已在运行，请检查电脑右下角托盘", "提示"}}));
  EXPECT_TRUE(tray->Pushes().empty());
}

TEST_F(EntryTest, StoreHeldByASecondProcess) {
  std::filesystem::create_directories(dir / "db");
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  // The holder has to be another process: LevelDB reports a store already open in its own process
  // with a different message. The child leaves through _exit, so it runs none of the test
  // program's exit handlers.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    leveldb::Options o;
    o.create_if_missing = true;
    leveldb::DB* db = nullptr;
    char c = leveldb::DB::Open(o, (dir / "db").string(), &db).ok() ? 'y' : 'n';
    (void)::write(ready[1], &c, 1);
    (void)::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has tried to open the store; without this wait the entry could take the
  // lock first. The child then keeps the store open until it gets a byte back.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  int code = RunToEnd();
  (void)::write(done[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dialog->Boxes(),
            (std::vector<Shown>{{"IO error: lock " + (dir / "db").string() + "/LOCK: Resource temporarily unavailable",
                                 "提示"}}));
  EXPECT_FALSE(tray->Running());
}

TEST_F(EntryTest, LogFileLinesCarryTheLocalTime) {
  // The taken proxy port makes each run return by itself, after the log has been opened.
  Listener proxy;
  options.proxy_port = proxy.port;
  ASSERT_EQ(RunToEnd(), 0);
  std::string log = ReadFile(dir / "orbalin.log");
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d init log done\n)"))) << log;
  struct stat st{};
  ASSERT_EQ(::stat((dir / "orbalin.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(::umask(::umask(0))));
  // A second start appends.
  ASSERT_EQ(RunToEnd(), 0);
  std::string again = ReadFile(dir / "orbalin.log");
  // rfind with position 0 only tests the beginning: the first run's text must still lead the file,
  // and the larger size shows that the second run wrote more.
  EXPECT_EQ(again.rfind(log, 0), 0u);
  EXPECT_GT(again.size(), log.size());
}

TEST_F(EntryTest, LogFileThatCannotBeOpenedEndsWithStatusOne) {
  options.config_dir = (dir / "missing" / "folder").string();
  EXPECT_EQ(RunToEnd(), 1);
  EXPECT_TRUE(dialog->Boxes().empty());
}

TEST_F(EntryTest, SettingsThatAreNotJSONStopTheStart) {
  // The object breaks off after the colon, so the parser fails at the end of the input.
  WriteSettings("{\"website\": ");
  EXPECT_EQ(RunToEnd(), 1);
  auto boxes = dialog->Boxes();
  // Must be an ASSERT, as the lines below index the first box.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "提示");
  EXPECT_NE(boxes[0].text.find(options.settings_path), std::string::npos) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("parse error"), std::string::npos) << boxes[0].text;
  EXPECT_FALSE(tray->Running());
}

}  // namespace
}  // namespace orbalin::shell::testing
