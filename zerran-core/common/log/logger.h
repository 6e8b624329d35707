#pragma once
// The general logger: a bounded queue of 16 messages drained by at most one writer thread, which
// creates its writer when it starts and ends after a quiet interval (a minute), so an idle engine
// keeps no file open. Recording never blocks: a full queue drops the message.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zerran-core/common/common.h"
#include "zerran-core/common/log/log.h"

namespace zerran::common::log {

// Writes one line per message, prefixed with the local date and time; closed when destroyed.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual void Write(std::string_view text) = 0;
};

// Makes a writer each time a writer thread starts; nullptr when none can be made.
using WriterCreator = std::function<std::unique_ptr<LogWriter>()>;

WriterCreator CreateStdoutLogWriter();
// Opens the file once to report a bad path at set-up; each writer opens it again.
Result<WriterCreator> CreateFileLogWriter(const std::string& path);

// "2006/01/02 15:04:05 " of the current local time.
std::string LinePrefix();

inline constexpr std::size_t kLoggerQueueSize = 16;

class GeneralLogger final : public Handler, public Closable {
 public:
  explicit GeneralLogger(WriterCreator creator,
                         std::chrono::steady_clock::duration idle = std::chrono::seconds(60));
  ~GeneralLogger() override;
  void Handle(std::shared_ptr<const Message> msg) override;
  // Writes what is queued, ends the writer thread and waits for it.
  Result<void> Close() override;

 private:
  struct State;
  static void RunWriter(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

std::shared_ptr<GeneralLogger> NewLogger(WriterCreator creator);

}  // namespace zerran::common::log
