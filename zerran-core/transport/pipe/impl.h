#pragma once
// The record both ends of a pipe share. Internal to the pipe package.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/common/signal/notifier.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::transport::pipe {

// Shared by the two ends; a coroutine inside it holds it too, so it outlives every wait.
class Pipe : public std::enable_shared_from_this<Pipe> {
 public:
  explicit Pipe(Options option) : option_(option) {}

  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb);
  buf::Task<Result<buf::MultiBuffer>> ReadMultiBuffer(std::optional<std::chrono::steady_clock::duration> timeout);
  void Close();
  void Interrupt();

 private:
  enum class State { open, closed, errored };

  // What a read or write may do now; nothing when it may go on.
  std::optional<Error> ReadState() const;
  std::optional<Error> WriteState() const;

  std::mutex mu_;
  buf::MultiBuffer data_;
  std::int64_t size_ = 0;  // bytes in data_, so that the limit check does not walk the list
  State state_ = State::open;
  // The reader found nothing and is waiting (or about to): only then does a write signal it, so
  // a stream that the reader keeps up with costs writers no signal and the reader no stale wake-up.
  bool reader_waiting_ = false;
  // Where the reader last ran. A writer gives way to a reader that is behind only when they share
  // a thread: across threads the reader runs anyway, and giving way costs a trip through the
  // writer's queue per write.
  std::atomic<std::thread::id> reader_thread_{};
  const Options option_;
  common::signal::Notifier read_signal_;
  common::signal::Notifier write_signal_;
  common::signal::done::Instance done_;
};

}  // namespace zerran::transport::pipe
