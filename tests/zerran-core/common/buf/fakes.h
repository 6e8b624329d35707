/*
 * Builds predictable bytes and MultiBuffers, and stands in for the far end of a stream, so that a
 * test can set the exact chunk borders, short writes and failures. A test scripts a fake through
 * its constructor or public fields, runs the code under test against it, and then reads the public
 * counters and logs. Nothing here locks, so a fake belongs to one thread at a time.
 */
#pragma once
// Byte sources and sinks with scripted behaviour, for the buf tests.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "zerran-core/common/buf/io.h"

namespace zerran::common::buf::testing {

inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  // 7 * 256 is 0 modulo 256, so without i / 251 the bytes would repeat every 256. With it, byte
  // 256 is seed + 1 and not seed, and a block copied from the wrong offset shows up.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return v;
}

inline MultiBuffer MakeMulti(const std::vector<std::int32_t>& lengths, std::uint8_t seed = 0) {
  MultiBuffer mb;
  for (auto n : lengths) {
    Buffer b = Buffer::New();
    // Each Buffer gets the next seed, so two Buffers of equal length still differ and a swap
    // changes the content.
    auto bytes = Pattern(static_cast<std::size_t>(n), seed++);
    b.Write(bytes);
    mb.push_back(std::move(b));
  }
  return mb;
}

inline std::vector<std::int32_t> Lengths(const MultiBuffer& mb) {
  std::vector<std::int32_t> out;
  for (const auto& b : mb) out.push_back(b.Len());
  return out;
}

// Gives one scripted chunk per read (cut to fit), then the end error (eof unless set).
class ChunkReader : public ByteReader {
 public:
  explicit ChunkReader(std::vector<std::vector<std::uint8_t>> chunks, std::optional<Error> end = std::nullopt)
      : chunks_(chunks.begin(), chunks.end()), end_(std::move(end)) {}

  Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    ++calls;
    // The end error is copied, not moved out, so each later read fails the same way.
    if (chunks_.empty()) co_return unexpected(end_ ? *end_ : errors::Sentinel(errors::Errc::eof));
    auto& chunk = chunks_.front();
    // What does not fit stays at the front for the next read: a chunk of 3000 read into 2048 bytes
    // gives 2048, then 952. An empty chunk gives one read of 0 bytes.
    const std::size_t n = std::min(out.size(), chunk.size());
    std::copy_n(chunk.begin(), n, out.begin());
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (chunk.empty()) chunks_.pop_front();
    co_return n;
  }

  int calls = 0;

 private:
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::optional<Error> end_;
};

// Records what it is given; takes at most `max_per_call` bytes per call; fails once `fail_after`
// calls have succeeded.
class RecordingWriter : public ByteWriter {
 public:
  Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    // Checked before the count goes up, so a failed call is not counted and the sink stays broken:
    // with 2, two calls succeed and the third and later ones fail.
    if (fail_after && calls == *fail_after) co_return unexpected(Error("test", "sink broke"));
    ++calls;
    const std::size_t n = std::min(bytes.size(), max_per_call);
    data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    // Logs what was taken, not what was offered.
    sizes.push_back(n);
    co_return n;
  }

  std::vector<std::uint8_t> data;
  std::vector<std::size_t> sizes;
  std::size_t max_per_call = SIZE_MAX;
  std::optional<int> fail_after;
  int calls = 0;
};

// WriteV adds to `data` but leaves `calls` and `sizes` alone and does not look at `fail_after`, so
// `sizes` shows plain writes only and `gathers` the gathered ones.
class GatherRecordingWriter : public RecordingWriter, public GatherWriter {
 public:
  Task<Result<std::size_t>> WriteV(std::span<const std::span<const std::uint8_t>> parts) override {
    ++gathers;
    std::size_t n = 0;
    for (auto part : parts) {
      // The limit covers the whole gather, not each part: with 1500, parts of 1000 and 2048 give
      // 1000 and 500. n never passes the limit, so the subtraction cannot wrap.
      const std::size_t take = std::min(part.size(), max_per_call - n);
      data.insert(data.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(take));
      n += take;
      if (n == max_per_call) break;
    }
    co_return n;
  }
  int gathers = 0;
};

}  // namespace zerran::common::buf::testing
