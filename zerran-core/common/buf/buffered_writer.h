#pragma once
// BufferedWriter: collects small writes into full Buffers before handing them on. Writers on
// several coroutines are serialised by an asynchronous lock.
#include <cstdint>
#include <memory>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/signal/semaphore/semaphore.h"

namespace zerran::common::buf {

class BufferedWriter final : public Writer, public ByteWriter {
 public:
  // Starts buffered.
  explicit BufferedWriter(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}

  // Unbuffered over a writer that also takes bytes: straight through. Otherwise the bytes go into
  // the pending Buffer, which is flushed when full (or at once when unbuffered).
  Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override;
  // Buffered: the contents are copied into pending Buffers (the given ones are released) and each
  // full one is flushed. Unbuffered: handed on as it is.
  Task<Result<void>> WriteMultiBuffer(MultiBuffer mb) override;
  Task<Result<void>> Flush();
  // Turning buffering off flushes.
  Task<Result<void>> SetBuffered(bool buffered);
  // Turns buffering off and copies the stream; the byte count.
  Task<Result<std::int64_t>> ReadFrom(std::shared_ptr<ByteReader> reader);
  // Flushes, then closes the inner writer. (Asynchronous, hence not a Closable.)
  Task<Result<void>> Close();

 private:
  Task<Result<void>> FlushLocked();
  Task<bool> Lock() { return lock_.Wait(); }
  void Unlock() { lock_.Signal(); }

  signal::semaphore::Instance lock_{1};
  std::shared_ptr<Writer> writer_;
  Buffer buffer_;
  bool buffered_ = true;
};

}  // namespace zerran::common::buf
