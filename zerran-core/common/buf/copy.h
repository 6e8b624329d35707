#pragma once
// Moving a stream from a MultiBuffer reader to a writer, with per-read hooks (activity, counters).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "zerran-core/common/buf/io.h"

namespace zerran::common::signal {
class ActivityUpdater;
}

namespace zerran::common::buf {

struct SizeCounter {
  std::atomic<std::int64_t> Size{0};
};

// Hooks run, in the order the options were given, on each read that brought content.
struct CopyHandler {
  std::vector<std::function<void(const MultiBuffer&)>> on_data;
};
using CopyOption = std::function<void(CopyHandler&)>;

// Reports activity on every read that brought content.
CopyOption UpdateActivity(std::shared_ptr<signal::ActivityUpdater> updater);
// Adds the byte count of every read that brought content.
CopyOption CountSize(std::shared_ptr<SizeCounter> counter);

// Copies until the reader fails. A failure comes back marked (ReadError / WriteError, see
// errors.h); the end of the stream is no failure. Reader and writer are shared so that a copy
// left running by task::Run stays safe.
Task<Result<void>> CopyWith(std::shared_ptr<Reader> reader, std::shared_ptr<Writer> writer,
                            std::vector<CopyOption> options);

template <typename... Options>
Task<Result<void>> Copy(std::shared_ptr<Reader> reader, std::shared_ptr<Writer> writer, Options... options) {
  return CopyWith(std::move(reader), std::move(writer), std::vector<CopyOption>{std::move(options)...});
}

// The same loop over borrowed ends, for callers that own both for the whole copy.
Task<Result<void>> CopyRefs(Reader& reader, Writer& writer, const CopyHandler& handler);

// One read with a time limit (ErrReadTimeout when nothing came), and what came is written. The
// reader must be a TimeoutReader (else ErrNotTimeoutReader).
Task<Result<void>> CopyOnceTimeout(Reader& reader, Writer& writer, std::chrono::steady_clock::duration timeout);

// Writes until everything is written or a call fails.
Task<Result<void>> WriteAllBytes(ByteWriter& writer, std::span<const std::uint8_t> bytes);

}  // namespace zerran::common::buf
