#pragma once
// Stands in for the outbound's reader while the dispatcher sniffs: the bytes read for sniffing
// are kept and handed to the outbound first, so sniffing consumes nothing.
#include <chrono>
#include <memory>
#include <mutex>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/common.h"

namespace zerran::app::dispatcher {

namespace buf = common::buf;

class CachedReader final : public buf::TimeoutReader, public common::Interruptible {
 public:
  explicit CachedReader(std::shared_ptr<buf::TimeoutReader> reader) : reader_(std::move(reader)) {}

  // One read of at most `timeout` appended to the cache (a failed read just brings nothing), then
  // the payload holds a copy of the cache's first bytes, at most one Buffer's worth.
  buf::Task<void> Cache(buf::Buffer& payload, std::chrono::steady_clock::duration timeout);

  // The whole cache when it holds anything, else a read from the underlying reader.
  buf::Task<Result<buf::MultiBuffer>> ReadMultiBuffer() override;
  buf::Task<Result<buf::MultiBuffer>> ReadMultiBufferTimeout(std::chrono::steady_clock::duration d) override;
  // Drops the cache and interrupts the underlying reader.
  void Interrupt() override;

 private:
  // The cache, taken out; empty when it holds no content.
  buf::MultiBuffer TakeCache();

  std::shared_ptr<buf::TimeoutReader> reader_;
  // Guards the cache: the outbound may read while the sniffing side appends.
  std::mutex mu_;
  buf::MultiBuffer cache_;
};

}  // namespace zerran::app::dispatcher
