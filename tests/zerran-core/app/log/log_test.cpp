/*
 * Drives the log feature from config to output: an instance is built, messages go through the
 * common log layer, and recording sinks show which lines came through. The fixture swaps the
 * Console creator, so each Console log that a config asks for adds one sink to a shared list.
 * Tests read the sinks by position, which relies on the access log being created before the error
 * log. Creators and the active handler outlive a single instance, so the fixture puts stdout
 * loggers back after each test.
 */
#include "zerran-core/app/log/log.h"

#include <gtest/gtest.h>

#include "zerran-core/app/log/config.pb.h"
#include "zerran-core/common/log/logger.h"

namespace zerran::app::log {
namespace {

using core::app::log::LogType;
namespace msg = common::log;

// Replaces the Console creator for one test with a handler that keeps the texts.
class LogFeatureTest : public ::testing::Test {
 protected:
  struct Sink : msg::Handler {
    std::vector<std::string> lines;
    void Handle(std::shared_ptr<const msg::Message> m) override { lines.push_back(m->String()); }
  };

  void SetUp() override {
    ASSERT_TRUE(RegisterHandlerCreator(core::app::log::Console,
                                       [this](LogType, const HandlerCreatorOptions&) -> Result<std::shared_ptr<msg::Handler>> {
                                         auto s = std::make_shared<Sink>();
                                         // The fixture keeps its own reference, so a test can read
                                         // the lines even after the instance has let go of the
                                         // handler.
                                         sinks.push_back(s);
                                         return s;
                                       }));
  }
  // The creator installed by SetUp captures the fixture. It has to be replaced before the fixture
  // is destroyed, or the next Console log would push into a dead vector.
  void TearDown() override {
    (void)RegisterHandlerCreator(core::app::log::Console,
                                 [](LogType, const HandlerCreatorOptions&) -> Result<std::shared_ptr<msg::Handler>> {
                                   return msg::NewLogger(msg::CreateStdoutLogWriter());
                                 });
    msg::RegisterHandler(msg::NewLogger(msg::CreateStdoutLogWriter()));
  }

  // Both logs go to Console, so each start creates two sinks. The level applies to the error log
  // alone.
  static Config Both(core::common::log::Severity level) {
    Config c;
    c.set_error_log_type(core::app::log::Console);
    c.set_error_log_level(level);
    c.set_access_log_type(core::app::log::Console);
    return c;
  }

  // Writes one line at each of four severities and then one access line, so a Debug error log
  // receives four lines and the access log one.
  static void RecordAll() {
    for (auto s : {msg::Severity::Error, msg::Severity::Warning, msg::Severity::Info, msg::Severity::Debug}) {
      msg::Write(s, "m");
    }
    auto access = std::make_shared<msg::AccessMessage>();
    access->from = "a";
    access->to = "b";
    access->status = msg::kAccepted;
    msg::Record(access);
  }

  std::vector<std::shared_ptr<Sink>> sinks;  // access first, then error
};

TEST_F(LogFeatureTest, LevelFiltersErrorLogAndAccessGoesToItsOwn) {
  struct Case {
    core::common::log::Severity level;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {core::common::log::Warning, {"[Error] m", "[Warning] m"}},
      {core::common::log::Debug, {"[Error] m", "[Warning] m", "[Info] m", "[Debug] m"}},
  };
  for (const auto& c : cases) {
    // Each instance appends its own pair, so the list is emptied to keep indexes 0 and 1 on the
    // current case.
    sinks.clear();
    auto inst = Instance::New({}, Both(c.level));
    ASSERT_TRUE(inst) << inst.error().Text();
    ASSERT_EQ(sinks.size(), 2u);
    // Drops anything logged while the instance came up, leaving only the lines of RecordAll to
    // compare.
    sinks[0]->lines.clear();
    sinks[1]->lines.clear();
    RecordAll();
    EXPECT_EQ(sinks[1]->lines, c.want);
    EXPECT_EQ(sinks[0]->lines, std::vector<std::string>{"a accepted b"});
  }
}

TEST_F(LogFeatureTest, ClosedFeatureDropsUntilStartedAgain) {
  auto inst = Instance::New({}, Both(core::common::log::Debug));
  ASSERT_TRUE(inst);
  ASSERT_TRUE((*inst)->Close());
  ASSERT_EQ(sinks[1]->lines.back(), "[Debug] app/log: Logger closing");  // logged while still active
  for (const auto& s : sinks) s->lines.clear();
  RecordAll();
  for (const auto& s : sinks) EXPECT_TRUE(s->lines.empty());
  ASSERT_TRUE((*inst)->Start());
  RecordAll();
  // The restart asks the creators again, so a second pair joins the first: 2 is the new access
  // sink and 3 the new error sink. Old sinks are not reused.
  ASSERT_EQ(sinks.size(), 4u);
  EXPECT_EQ(sinks[3]->lines.size(), 4u);
}

TEST_F(LogFeatureTest, NoneDropsAndEventCannotBeMade) {
  Config none;
  auto quiet = Instance::New({}, none);
  ASSERT_TRUE(quiet);
  RecordAll();
  EXPECT_TRUE(sinks.empty());

  Config event;
  event.set_error_log_type(core::app::log::Event);
  auto bad = Instance::New({}, event);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "app/log: failed to initialize error logger > app/log: unable to create log handler for Event");

  Config bad_file;
  bad_file.set_access_log_type(core::app::log::File);
  bad_file.set_access_log_path("/nonexistent-dir/access.log");
  auto file = Instance::New({}, bad_file);
  ASSERT_FALSE(file);
  // Only the start of the text is compared, because the cause after it comes from the failed file
  // open. Searching backwards from position 0 can match only at the very beginning.
  EXPECT_EQ(file.error().Text().rfind("app/log: failed to initialize access logger > ", 0), 0u) << file.error().Text();

  auto nil = RegisterHandlerCreator(core::app::log::File, nullptr);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().Text(), "app/log: nil HandlerCreator");
}

// Lines the configured level leaves out are not even formatted; a routine line whose cause is
// more severe still comes through; "none" turns off building access lines too.
TEST_F(LogFeatureTest, LinesTheLevelLeavesOutAreNotBuilt) {
  // Counts how often it is turned into text. String is const and the object may be copied on the
  // way, so the count lives outside, behind a pointer.
  struct Counted {
    int* calls;
    std::string String() const {
      ++*calls;
      return "x";
    }
  };
  constexpr common::errors::Origin kOrigin{"test"};
  int calls = 0;

  auto inst = Instance::New({}, Both(core::common::log::Warning));
  ASSERT_TRUE(inst);
  EXPECT_TRUE(msg::Enabled(msg::Severity::Warning));
  EXPECT_FALSE(msg::Enabled(msg::Severity::Info));
  EXPECT_TRUE(msg::AccessEnabled());
  sinks[1]->lines.clear();
  kOrigin.Info(7, "routine ", Counted{&calls});
  kOrigin.Debug(7, "detail ", Counted{&calls});
  EXPECT_EQ(calls, 0);
  // The line is set to Info, but its cause is a Warning and the higher severity wins. It therefore
  // passes the Warning level and is printed with that label.
  kOrigin("connection ends").Base(kOrigin("refused").AtWarning()).AtInfo().WriteToLog(7);
  EXPECT_EQ(sinks[1]->lines, std::vector<std::string>{"[Warning] [7] test: connection ends > test: refused"});

  auto debug = Instance::New({}, Both(core::common::log::Debug));
  ASSERT_TRUE(debug);
  // The newest sink is the error log of the newest instance. The earlier instance is still alive,
  // yet new lines go to the later one.
  sinks.back()->lines.clear();
  kOrigin.Info(7, "routine ", Counted{&calls});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sinks.back()->lines, std::vector<std::string>{"[Info] [7] test: routine x"});

  auto quiet = Instance::New({}, Config{});
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(msg::Enabled(msg::Severity::Error));
  EXPECT_FALSE(msg::AccessEnabled());
}

}  // namespace
}  // namespace zerran::app::log
