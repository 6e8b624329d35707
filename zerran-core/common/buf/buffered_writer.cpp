/*
 * Gathers bytes in one pending Buffer and passes it to the inner writer when it is full, on Flush,
 * or when buffering is turned off. The one-permit lock is held across the inner write, so that
 * writes from several coroutines do not interleave. FlushLocked expects the lock to be held
 * already: calling Flush from a locked section would wait for itself.
 */
#include "zerran-core/common/buf/buffered_writer.h"

#include <system_error>

#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/buf/reader.h"

namespace zerran::common::buf {
namespace {

Error Cancelled() { return Error(std::make_error_code(std::errc::operation_canceled)); }

// Releases the lock when the locked section ends, however it ends.
struct Unlocker {
  signal::semaphore::Instance* lock;
  ~Unlocker() { lock->Signal(); }
};

}  // namespace

Task<Result<std::size_t>> BufferedWriter::Write(std::span<const std::uint8_t> bytes) {
  // A failed wait returns before the Unlocker exists, so no permit is given back that was not
  // taken.
  if (!co_await Lock()) co_return unexpected(Cancelled());
  Unlocker unlock{&lock_};
  if (!buffered_) {
    if (auto* bytes_writer = dynamic_cast<ByteWriter*>(writer_.get())) co_return co_await bytes_writer->Write(bytes);
  }
  std::size_t total = 0;
  // With buffering on and nothing pending, 5000 bytes are flushed as 2048 twice and leave 904
  // waiting; unbuffered, each pass is flushed at once.
  while (!bytes.empty()) {
    if (buffer_.Absent()) buffer_ = Buffer::New();
    const std::size_t n = buffer_.Write(bytes);
    total += n;
    bytes = bytes.subspan(n);
    if (!buffered_ || buffer_.IsFull()) {
      if (auto flushed = co_await FlushLocked(); !flushed) co_return unexpected(std::move(flushed.error()));
    }
  }
  co_return total;
}

Task<Result<void>> BufferedWriter::WriteMultiBuffer(MultiBuffer mb) {
  if (IsEmpty(mb)) co_return Result<void>{};
  if (!co_await Lock()) co_return unexpected(Cancelled());
  Unlocker unlock{&lock_};
  if (!buffered_) co_return co_await writer_->WriteMultiBuffer(std::move(mb));
  while (!IsEmpty(mb)) {
    if (buffer_.Absent()) buffer_ = Buffer::New();
    buffer_.Commit(static_cast<std::int32_t>(SplitBytes(mb, buffer_.Tail())));
    if (buffer_.IsFull()) {
      if (auto flushed = co_await FlushLocked(); !flushed) co_return flushed;
    }
  }
  co_return Result<void>{};
}

Task<Result<void>> BufferedWriter::Flush() {
  if (!co_await Lock()) co_return unexpected(Cancelled());
  Unlocker unlock{&lock_};
  co_return co_await FlushLocked();
}

Task<Result<void>> BufferedWriter::FlushLocked() {
  if (buffer_.IsEmpty()) co_return Result<void>{};
  // Moved out before the write, so buffer_ is absent afterwards whatever the result: the bytes of
  // a failed flush are not kept for another try.
  Buffer b = std::move(buffer_);
  if (auto* bytes_writer = dynamic_cast<ByteWriter*>(writer_.get())) {
    co_return co_await WriteAllBytes(*bytes_writer, b.Bytes());
  }
  MultiBuffer mb;
  mb.push_back(std::move(b));
  co_return co_await writer_->WriteMultiBuffer(std::move(mb));
}

Task<Result<void>> BufferedWriter::SetBuffered(bool buffered) {
  if (!co_await Lock()) co_return unexpected(Cancelled());
  Unlocker unlock{&lock_};
  buffered_ = buffered;
  // Unbuffered writes can bypass buffer_, so pending bytes must leave first or later ones would
  // overtake them.
  if (!buffered) co_return co_await FlushLocked();
  co_return Result<void>{};
}

Task<Result<std::int64_t>> BufferedWriter::ReadFrom(std::shared_ptr<ByteReader> reader) {
  // Buffering stays off after the copy. The lock is free again here, as it must be: CopyRefs calls
  // WriteMultiBuffer, which takes it for each chunk.
  if (auto off = co_await SetBuffered(false); !off) co_return unexpected(std::move(off.error()));
  auto counter = std::make_shared<SizeCounter>();
  CopyHandler handler;
  CountSize(counter)(handler);
  auto source = NewReader(std::move(reader));
  auto copied = co_await CopyRefs(*source, *this, handler);
  if (!copied) co_return unexpected(std::move(copied.error()));
  co_return counter->Size.load(std::memory_order_relaxed);
}

Task<Result<void>> BufferedWriter::Close() {
  if (auto flushed = co_await Flush(); !flushed) co_return flushed;
  co_return common::Close(*writer_);
}

}  // namespace zerran::common::buf
