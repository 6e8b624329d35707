/*
 * Writes log messages to standard output or a file from a background thread. Handle queues a
 * message and starts a writer thread when none runs; RunWriter makes a LogWriter, drains the queue
 * and ends after a quiet interval or once Close sets done. The logger and its thread share one
 * State, whose mutex guards the queue and both flags. Its condition variable serves the waiting
 * writer and a waiting Close alike, which is why notify_all is used.
 */
#include "zerran-core/common/log/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace zerran::common::log {
namespace {

inline constexpr errors::Origin NewError{"common/log"};

class StdoutWriter final : public LogWriter {
 public:
  void Write(std::string_view text) override {
    std::string line = LinePrefix();
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
};

int OpenLogFile(const std::string& path) {
  // O_APPEND puts each write at the file's current end; a file created here is open to its owner
  // alone.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

class FileWriter final : public LogWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  ~FileWriter() override { ::close(fd_); }
  void Write(std::string_view text) override {
    std::string line = LinePrefix();
    line.append(text);
    line.push_back('\n');
    // write may take only part of the line, so the loop goes on with the rest.
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // logging never fails its caller
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

}  // namespace

std::string LinePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The text is 20 characters plus the terminator for a four-digit year, so 32 are enough.
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &tm);
  return text;
}

WriterCreator CreateStdoutLogWriter() {
  return [] { return std::make_unique<StdoutWriter>(); };
}

// The probe also creates a missing file. As each writer opens the path again, a log file renamed
// while no writer runs is replaced by a new one when the next writer starts.
Result<WriterCreator> CreateFileLogWriter(const std::string& path) {
  int fd = OpenLogFile(path);
  if (fd < 0) {
    return unexpected(NewError("failed to open log file: ", path).Base(Error(std::error_code(errno, std::system_category()))));
  }
  ::close(fd);
  return WriterCreator([path]() -> std::unique_ptr<LogWriter> {
    int fd = OpenLogFile(path);
    if (fd < 0) return nullptr;
    return std::make_unique<FileWriter>(fd);
  });
}

struct GeneralLogger::State {
  WriterCreator creator;
  std::chrono::steady_clock::duration idle;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<const Message>> queue;
  bool writer_running = false;  // the one-token semaphore
  bool done = false;
};

GeneralLogger::GeneralLogger(WriterCreator creator, std::chrono::steady_clock::duration idle)
    : state_(std::make_shared<State>()) {
  state_->creator = std::move(creator);
  state_->idle = idle;
}

GeneralLogger::~GeneralLogger() { (void)Close(); }

void GeneralLogger::Handle(std::shared_ptr<const Message> msg) {
  auto& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.queue.size() >= kLoggerQueueSize) return;
  s.queue.push_back(std::move(msg));
  if (s.writer_running) {
    s.cv.notify_all();
    return;
  }
  // Set before the lock is released, so a second Handle queues its message instead of starting
  // another thread.
  s.writer_running = true;
  lock.unlock();
  // The thread holds its own reference to State: it still has to release the mutex after Close has
  // seen writer_running turn false.
  std::thread([state = state_] { RunWriter(state); }).detach();
}

Result<void> GeneralLogger::Close() {
  auto& s = *state_;
  std::unique_lock lock(s.mu);
  s.done = true;
  s.cv.notify_all();
  s.cv.wait(lock, [&] { return !s.writer_running; });
  return {};
}

std::shared_ptr<GeneralLogger> NewLogger(WriterCreator creator) {
  return std::make_shared<GeneralLogger>(std::move(creator));
}

void GeneralLogger::RunWriter(const std::shared_ptr<State>& state) {
  auto& s = *state;
  std::unique_ptr<LogWriter> writer = s.creator ? s.creator() : nullptr;
  std::unique_lock lock(s.mu);
  if (writer) {
    bool written = false;
    auto tick = std::chrono::steady_clock::now() + s.idle;
    for (;;) {
      if (!s.queue.empty()) {
        auto msg = std::move(s.queue.front());
        s.queue.pop_front();
        lock.unlock();
        writer->Write(msg->String());
        lock.lock();
        written = true;
        continue;
      }
      // Tested only once the queue is empty, so a stop request does not cut off messages waiting
      // there.
      if (s.done) break;
      if (s.cv.wait_until(lock, tick) == std::cv_status::timeout && s.queue.empty()) {
        // With a 60 s interval and one message at 10 s, the tick at 60 s clears written and the
        // one at 120 s ends the thread.
        if (!written) break;
        written = false;
        tick += s.idle;
      }
    }
    lock.unlock();
    writer.reset();  // closes the file outside the lock
    lock.lock();
  } else {
    s.queue.clear();  // nowhere to write them
  }
  s.writer_running = false;
  s.cv.notify_all();
}

}  // namespace zerran::common::log
