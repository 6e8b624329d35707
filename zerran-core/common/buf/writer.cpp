/*
 * Chooses how MultiBuffers go out to a byte sink, and provides sinks that drop their input.
 * Gathered writes are used only for streams; datagram sinks get one write per Buffer. Both writers
 * take the list by value, so whatever a failure leaves unsent is released when the call ends.
 */
#include "zerran-core/common/buf/writer.h"

#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/errors.h"

namespace zerran::common::buf {

std::shared_ptr<Writer> NewWriter(std::shared_ptr<ByteWriter> writer) {
  if (auto w = std::dynamic_pointer_cast<Writer>(writer)) return w;
  auto* gather = dynamic_cast<GatherWriter*>(writer.get());
  // A gathered write would join several Buffers into one datagram, so a packet sink is written in
  // sequence even if it can gather.
  if (gather == nullptr || dynamic_cast<PacketSink*>(writer.get()) != nullptr) {
    return std::make_shared<SequentialWriter>(std::move(writer));
  }
  std::shared_ptr<GatherWriter> gather_ptr(writer, gather);
  return std::make_shared<BufferToBytesWriter>(std::move(writer), std::move(gather_ptr));
}

Task<Result<void>> SequentialWriter::WriteMultiBuffer(MultiBuffer mb) {
  co_return co_await buf::WriteMultiBuffer(*writer_, mb);
}

Task<Result<void>> BufferToBytesWriter::WriteMultiBuffer(MultiBuffer mb) {
  std::size_t size = static_cast<std::size_t>(Len(mb));
  if (size == 0) co_return Result<void>{};
  if (mb.size() == 1) co_return co_await WriteAllBytes(*writer_, mb.front().Bytes());

  cache_.clear();
  for (const auto& b : mb) {
    // These ranges point into mb, which must stay untouched until the last write is done.
    if (!b.IsEmpty()) cache_.push_back(b.Bytes());
  }
  std::span<std::span<const std::uint8_t>> parts(cache_);
  Result<void> result;
  while (size > 0) {
    auto n = co_await gather_->WriteV(parts);
    if (!n) {
      result = unexpected(std::move(n.error()));
      break;
    }
    // No progress without an error would repeat the same write forever.
    if (*n == 0) {
      result = unexpected(NewError("short write"));
      break;
    }
    size -= std::min(*n, size);
    // Drop what went out: whole ranges first, then the front of a partly written one.
    std::size_t left = *n;
    // With ranges of 10 and 20 bytes and 15 written, the first is dropped and the second moves on
    // by 5, leaving 15 to send.
    while (left > 0 && !parts.empty()) {
      const std::size_t take = std::min(left, parts.front().size());
      parts.front() = parts.front().subspan(take);
      left -= take;
      if (parts.front().empty()) parts = parts.subspan(1);
    }
  }
  // The ranges would dangle once mb is gone; clearing keeps the capacity for the next call.
  cache_.clear();
  co_return result;
}

Task<Result<void>> DiscardWriter::WriteMultiBuffer(MultiBuffer) { co_return Result<void>{}; }

std::shared_ptr<Writer> Discard() {
  static const auto instance = std::make_shared<DiscardWriter>();
  return instance;
}

Task<Result<std::size_t>> DiscardBytesWriter::Write(std::span<const std::uint8_t> bytes) { co_return bytes.size(); }

Task<Result<std::int64_t>> DiscardBytesWriter::ReadFrom(ByteReader& reader) {
  Buffer b = Buffer::New();
  std::int64_t total = 0;
  for (;;) {
    // Empties the Buffer so that each read has its full room again; otherwise it would fill up.
    b.Clear();
    auto n = co_await b.ReadFrom(reader);
    if (!n) {
      // The end of the stream is the normal way out; after another failure the count is lost.
      if (IsEOF(n.error())) co_return total;
      co_return unexpected(std::move(n.error()));
    }
    total += static_cast<std::int64_t>(*n);
  }
}

std::shared_ptr<DiscardBytesWriter> DiscardBytes() {
  static const auto instance = std::make_shared<DiscardBytesWriter>();
  return instance;
}

}  // namespace zerran::common::buf
