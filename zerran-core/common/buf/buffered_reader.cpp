/*
 * Serves bytes or whole MultiBuffers from one source, with buffer_ holding what an earlier call
 * read but did not hand out. The read methods serve that left-over before asking the source again,
 * which keeps the stream in order when a caller mixes them. Interrupt and Close act on the source
 * and leave buffer_ alone.
 */
#include "zerran-core/common/buf/buffered_reader.h"

#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/buf/writer.h"

namespace zerran::common::buf {

BufferedReader::BufferedReader(std::shared_ptr<Reader> reader, Spliter spliter)
    : reader_(std::move(reader)), spliter_(spliter != nullptr ? spliter : &SplitBytes) {}

Task<Result<std::size_t>> BufferedReader::Read(std::span<std::uint8_t> out) {
  if (!IsEmpty(buffer_)) {
    const std::size_t n = spliter_(buffer_, out);
    // Releases the list once its last byte is taken, so that no storage is held until the next
    // read.
    if (IsEmpty(buffer_)) ReleaseMulti(buffer_);
    co_return n;
  }
  ReleaseMulti(buffer_);
  // A MultiBuffer without content says nothing; byte readers give at least one byte.
  for (;;) {
    auto mb = co_await reader_->ReadMultiBuffer();
    if (!mb) co_return unexpected(std::move(mb.error()));
    if (IsEmpty(*mb)) continue;
    const std::size_t n = spliter_(*mb, out);
    if (!IsEmpty(*mb)) buffer_ = std::move(*mb);
    co_return n;
  }
}

Task<Result<std::uint8_t>> BufferedReader::ReadByte() {
  std::uint8_t b = 0;
  // The byte lives in this coroutine's frame, so its address stays valid while Read is suspended.
  auto n = co_await Read(std::span<std::uint8_t>(&b, 1));
  if (!n) co_return unexpected(std::move(n.error()));
  co_return b;
}

Task<Result<MultiBuffer>> BufferedReader::ReadMultiBuffer() {
  if (!IsEmpty(buffer_)) {
    MultiBuffer mb = std::move(buffer_);
    buffer_.clear();
    co_return mb;
  }
  ReleaseMulti(buffer_);
  co_return co_await reader_->ReadMultiBuffer();
}

Task<Result<MultiBuffer>> BufferedReader::ReadAtMost(std::int32_t size) {
  // The source is read at most once per call, so fewer than `size` bytes may come back although
  // the stream goes on.
  if (IsEmpty(buffer_)) {
    auto mb = co_await reader_->ReadMultiBuffer();
    if (!mb) co_return unexpected(std::move(mb.error()));
    buffer_ = std::move(*mb);
  }
  MultiBuffer taken = SplitSize(buffer_, size);
  if (IsEmpty(buffer_)) ReleaseMulti(buffer_);
  co_return taken;
}

std::int32_t BufferedReader::BufferedBytes() const { return Len(buffer_); }

Task<Result<std::int64_t>> BufferedReader::WriteTo(std::shared_ptr<ByteWriter> writer) {
  auto mb_writer = NewWriter(std::move(writer));
  // Measured before the list is moved into the writer.
  std::int64_t total = Len(buffer_);
  if (!buffer_.empty()) {
    auto written = co_await mb_writer->WriteMultiBuffer(std::move(buffer_));
    buffer_.clear();
    if (!written) co_return unexpected(std::move(written.error()));
  }
  auto counter = std::make_shared<SizeCounter>();
  CopyHandler handler;
  CountSize(counter)(handler);
  // The copy reads the source directly, past buffer_, which is why the left-over had to be written
  // first.
  auto copied = co_await CopyRefs(*reader_, *mb_writer, handler);
  total += counter->Size.load(std::memory_order_relaxed);
  if (!copied) co_return unexpected(std::move(copied.error()));
  co_return total;
}

void BufferedReader::Interrupt() { (void)common::Interrupt(*reader_); }

Result<void> BufferedReader::Close() { return common::Close(*reader_); }

}  // namespace zerran::common::buf
