/*
 * Moves chunks from a reader to a writer, one at a time, until the stream ends or a side fails; a
 * normal end counts as success. Options are functions that add callbacks to a CopyHandler before
 * the copy starts, and the loop then calls them for each chunk that has content.
 */
#include "zerran-core/common/buf/copy.h"

#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/signal/timer.h"

namespace zerran::common::buf {

CopyOption UpdateActivity(std::shared_ptr<signal::ActivityUpdater> updater) {
  return [updater = std::move(updater)](CopyHandler& h) {
    h.on_data.emplace_back([updater](const MultiBuffer&) { updater->Update(); });
  };
}

CopyOption CountSize(std::shared_ptr<SizeCounter> counter) {
  return [counter = std::move(counter)](CopyHandler& h) {
    h.on_data.emplace_back(
        [counter](const MultiBuffer& mb) { counter->Size.fetch_add(Len(mb), std::memory_order_relaxed); });
  };
}

Task<Result<void>> CopyRefs(Reader& reader, Writer& writer, const CopyHandler& handler) {
  for (;;) {
    auto mb = co_await reader.ReadMultiBuffer();
    if (!mb) {
      if (IsEOF(mb.error())) co_return Result<void>{};
      co_return unexpected(ReadError(std::move(mb.error())));
    }
    if (IsEmpty(*mb)) continue;
    // Runs before the write, which moves the chunk away; a chunk whose write then fails has
    // therefore been counted already.
    for (const auto& on_data : handler.on_data) on_data(*mb);
    if (auto written = co_await writer.WriteMultiBuffer(std::move(*mb)); !written) {
      co_return unexpected(WriteError(std::move(written.error())));
    }
  }
}

// Holds both ends by shared_ptr, so this coroutine's frame keeps them alive during the copy;
// CopyRefs takes references, and its callers must see to that themselves.
Task<Result<void>> CopyWith(std::shared_ptr<Reader> reader, std::shared_ptr<Writer> writer,
                            std::vector<CopyOption> options) {
  CopyHandler handler;
  for (const auto& option : options) option(handler);
  co_return co_await CopyRefs(*reader, *writer, handler);
}

Task<Result<void>> CopyOnceTimeout(Reader& reader, Writer& writer, std::chrono::steady_clock::duration timeout) {
  auto* timeout_reader = dynamic_cast<TimeoutReader*>(&reader);
  if (timeout_reader == nullptr) co_return unexpected(ErrNotTimeoutReader());
  // Copies one chunk without callbacks; a read error, end-of-stream included, goes back unchanged,
  // unlike in CopyRefs.
  auto mb = co_await timeout_reader->ReadMultiBufferTimeout(timeout);
  if (!mb) co_return unexpected(std::move(mb.error()));
  co_return co_await writer.WriteMultiBuffer(std::move(*mb));
}

Task<Result<void>> WriteAllBytes(ByteWriter& writer, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = co_await writer.Write(bytes);
    if (!n) co_return unexpected(std::move(n.error()));
    // A writer that takes nothing without failing would keep this loop going for ever.
    if (*n == 0) co_return unexpected(NewError("short write"));
    // Resumes after a partial write: if 300 of 1000 bytes were taken, the next pass offers the
    // other 700.
    bytes = bytes.subspan(*n);
  }
  co_return Result<void>{};
}

}  // namespace zerran::common::buf
