/*
 * Checks the text of log messages, then the logger's queue and writer lifetime, then the file
 * writer. Handle only queues a message; the writer is made by a creator function and works apart
 * from the calling thread, so the tests steer it through a gate that can hold creation back and
 * records each line. Closing or destroying the logger comes before the final checks, so no writer
 * is still adding lines then.
 */
#include "zerran-core/common/log/logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace zerran::common::log {
namespace {

using namespace std::chrono_literals;

TEST(LogMessage, Texts) {
  struct Case {
    std::string got;
    std::string want;
  };
  AccessMessage proxied;
  proxied.from = "127.0.0.1:5000";
  proxied.to = "tcp:example.com:443";
  proxied.status = kAccepted;
  proxied.detour = "proxy";
  AccessMessage full = proxied;
  full.status = kRejected;
  full.detour = "";
  full.reason = "blocked";
  full.email = "a@b";
  const Case cases[] = {
      {GeneralMessage(Severity::Warning, std::string("w")).String(), "[Warning] w"},
      {GeneralMessage(Severity::Debug, errors::Origin{"app/x"}("e")).String(), "[Debug] app/x: e"},
      {proxied.String(), "127.0.0.1:5000 accepted tcp:example.com:443 [proxy]"},
      {full.String(), "127.0.0.1:5000 rejected tcp:example.com:443 blocked email: a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A writer whose creation waits for the test's go, and which records every line.
struct Gate {
  // Guards the fields below, which the test and the writer both touch.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int created = 0;
  std::vector<std::string> lines;

  // The creator and its writers keep a raw pointer to this Gate, so it must be declared before the
  // logger and outlive it.
  WriterCreator Creator() {
    return [this]() -> std::unique_ptr<LogWriter> {
      struct W : LogWriter {
        Gate* g;
        explicit W(Gate* g) : g(g) {}
        void Write(std::string_view t) override {
          std::lock_guard lock(g->mu);
          g->lines.emplace_back(t);
          g->cv.notify_all();
        }
      };
      std::unique_lock lock(mu);
      // Blocking here keeps the queue from being drained until Open is called.
      cv.wait(lock, [&] { return open; });
      ++created;
      return std::make_unique<W>(this);
    };
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  bool WaitLines(std::size_t n) {
    std::unique_lock lock(mu);
    // Gives false after two seconds, so a lost line fails the test and does not hang it.
    return cv.wait_for(lock, 2s, [&] { return lines.size() >= n; });
  }
};

std::shared_ptr<const Message> Text(std::string t) {
  return std::make_shared<GeneralMessage>(Severity::Info, std::move(t));
}

TEST(GeneralLogger, QueueHoldsSixteenAndDropsTheRest) {
  Gate gate;
  GeneralLogger logger(gate.Creator());
  // No writer exists yet, so nothing leaves the queue: messages 0 to 15 take the sixteen places
  // and message 16 is dropped without blocking the caller.
  for (int i = 0; i < 17; ++i) logger.Handle(Text(std::to_string(i)));
  gate.Open();
  ASSERT_TRUE(gate.WaitLines(16));
  // Close comes before the lock is taken, because a writer needs the same mutex to record a line.
  ASSERT_TRUE(logger.Close());
  std::lock_guard lock(gate.mu);
  ASSERT_EQ(gate.lines.size(), 16u);
  EXPECT_EQ(gate.lines.front(), "[Info] 0");
  EXPECT_EQ(gate.lines.back(), "[Info] 15");
}

TEST(GeneralLogger, IdleWriterEndsAndALaterMessageStartsANewOne) {
  Gate gate;
  gate.Open();
  GeneralLogger logger(gate.Creator(), 20ms);
  logger.Handle(Text("first"));
  ASSERT_TRUE(gate.WaitLines(1));
  std::this_thread::sleep_for(400ms);  // two quiet ticks (40 ms) end the writer; room for slow runs
  logger.Handle(Text("second"));
  ASSERT_TRUE(gate.WaitLines(2));
  ASSERT_TRUE(logger.Close());
  std::lock_guard lock(gate.mu);
  // A count of 2 proves that the second message got a new writer and was not served by the first.
  EXPECT_EQ(gate.created, 2);
}

TEST(GeneralLogger, WriterThatCannotBeMadeDropsTheQueue) {
  std::atomic<int> attempts = 0;
  GeneralLogger logger([&]() -> std::unique_ptr<LogWriter> {
    ++attempts;
    return nullptr;
  });
  logger.Handle(Text("lost"));
  ASSERT_TRUE(logger.Close());
  // One message leads to one attempt: a null writer is not retried, and Close still succeeds.
  EXPECT_EQ(attempts.load(), 1);
}

TEST(FileLogWriter, AppendsTimestampedLinesWithOwnerOnlyMode) {
  // The process id keeps parallel runs apart; since the writer appends, lines from another run
  // would upset the count.
  auto dir = std::filesystem::temp_directory_path() / ("zerran-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "error.log").string();
  auto creator = CreateFileLogWriter(path);
  ASSERT_TRUE(creator) << creator.error().Text();
  {
    // The inner scope destroys the logger before the file is read, so both lines must have been
    // written by then.
    GeneralLogger logger(*creator);
    logger.Handle(Text("one"));
    logger.Handle(Text("two"));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string line;
  const std::regex form(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[Info\] (one|two))");
  int n = 0;
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    ++n;
  }
  EXPECT_EQ(n, 2);
  std::filesystem::remove_all(dir);

  auto bad = CreateFileLogWriter("/nonexistent-dir/x.log");
  // A path that cannot be opened is reported when the creator is made, not at the first message.
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("No such file or directory"), std::string::npos) << bad.error().Text();
}

}  // namespace
}  // namespace zerran::common::log
