#pragma once
// The in-memory pipe that carries one direction of a connection from an inbound to an outbound.
// Writers append to the data waiting for the reader (merging, not blocking, while under the
// limit); the reader takes everything waiting at once. Safe across threads: the ends may live on
// different executors, and every wait suspends the coroutine until a wake-up is posted to it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/common.h"
#include "zerran-core/common/context/context.h"

namespace zerran::transport::pipe {

namespace buf = common::buf;

class Pipe;

struct Options {
  std::int32_t limit = -1;  // bytes that may wait for the reader; -1: no limit
  bool discard_overflow = false;
};
using Option = std::function<void(Options&)>;

Option WithSizeLimit(std::int32_t limit);
Option WithoutSizeLimit();
// A full pipe drops what is written instead of making the writer wait (datagrams).
Option DiscardOverflow();

// The size limit of the connection's buffer policy (the per-connection size when it is 0 or more,
// else no limit); the process default when the context carries no policy.
Option OptionsFromContext(const common::Context& ctx);
// The per-connection size from the context's buffer policy, -1 for unlimited.
std::int32_t PerConnectionBufferSize(const common::Context& ctx);

// The reading end. One reading coroutine at a time. Dropping it interrupts the pipe.
class Reader final : public buf::TimeoutReader, public common::Interruptible {
 public:
  explicit Reader(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  ~Reader() override;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // Everything waiting; end-of-stream once closed and drained; the closed-pipe error once
  // interrupted.
  buf::Task<Result<buf::MultiBuffer>> ReadMultiBuffer() override;
  // The same, giving buf::ErrReadTimeout when nothing came within d.
  buf::Task<Result<buf::MultiBuffer>> ReadMultiBufferTimeout(std::chrono::steady_clock::duration d) override;
  // Drops waiting data; both ends then fail with the closed-pipe error.
  void Interrupt() override;

 private:
  std::shared_ptr<Pipe> pipe_;
};

// The writing end. Any number of writing coroutines. Dropping it without Close interrupts the pipe,
// so a reader never waits for a writer that is gone.
class Writer final : public buf::Writer, public common::Closable, public common::Interruptible {
 public:
  explicit Writer(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  ~Writer() override;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Waits while the waiting data is over the limit (or drops the write with DiscardOverflow).
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override;
  // The writer is done: waiting data stays readable, then the reader sees end-of-stream.
  Result<void> Close() override;
  void Interrupt() override;

 private:
  std::shared_ptr<Pipe> pipe_;
};

struct Ends {
  std::shared_ptr<Reader> reader;
  std::shared_ptr<Writer> writer;
};

// A pipe without a limit, then the options applied in order.
Ends New(const std::vector<Option>& options = {});

template <typename... Opts>
Ends New(Option first, Opts... rest) {
  return New(std::vector<Option>{std::move(first), std::move(rest)...});
}

}  // namespace zerran::transport::pipe
