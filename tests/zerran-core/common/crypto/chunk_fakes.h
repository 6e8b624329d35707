#pragma once
// Sinks and sources for the chunk codec tests: a writer that keeps the bytes of every call, and a
// source that hands scripted pieces over as MultiBuffers (so a whole piece is "already buffered").
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "support/coro.h"
#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/io.h"

namespace zerran::common::crypto::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Pattern(std::size_t n, std::uint8_t seed = 0) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return v;
}

// As many full Buffers as the bytes need.
inline buf::MultiBuffer ToMulti(std::span<const std::uint8_t> bytes) {
  buf::MultiBuffer mb;
  buf::MergeBytes(mb, bytes);
  return mb;
}

inline Bytes ToBytes(const buf::MultiBuffer& mb) {
  Bytes out;
  for (const auto& b : mb) out.insert(out.end(), b.Bytes().begin(), b.Bytes().end());
  return out;
}

class CollectingWriter final : public buf::Writer {
 public:
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override {
    for (const auto& b : mb) {
      data.insert(data.end(), b.Bytes().begin(), b.Bytes().end());
      buffer_lengths.push_back(b.Len());
    }
    ++writes;
    co_return Result<void>{};
  }
  Bytes data;
  std::vector<std::int32_t> buffer_lengths;
  int writes = 0;
};

// Each read gives the next piece whole (in 2048-byte Buffers), then `end` (end-of-file unless set).
class PieceReader final : public buf::Reader {
 public:
  explicit PieceReader(std::vector<Bytes> pieces, std::optional<Error> end = std::nullopt)
      : pieces_(pieces.begin(), pieces.end()), end_(std::move(end)) {}
  buf::Task<Result<buf::MultiBuffer>> ReadMultiBuffer() override {
    if (pieces_.empty()) co_return unexpected(end_ ? *end_ : errors::Sentinel(errors::Errc::eof));
    auto mb = ToMulti(pieces_.front());
    pieces_.pop_front();
    co_return mb;
  }

 private:
  std::deque<Bytes> pieces_;
  std::optional<Error> end_;
};

inline std::shared_ptr<buf::BufferedReader> Source(std::vector<Bytes> pieces, std::optional<Error> end = std::nullopt) {
  return std::make_shared<buf::BufferedReader>(std::make_shared<PieceReader>(std::move(pieces), std::move(end)));
}

// The bytes cut into pieces of `step` (the last one shorter).
inline std::vector<Bytes> Cut(std::span<const std::uint8_t> bytes, std::size_t step) {
  std::vector<Bytes> out;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const auto n = std::min(step, bytes.size() - at);
    out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return out;
}

// Reads until an error; the data read and that error.
struct Drained {
  Bytes data;
  std::vector<std::int32_t> reads;  // bytes per successful call
  std::optional<Error> error;
};

inline Drained Drain(boost::asio::io_context& io, buf::Reader& reader, int max_calls = 10000) {
  Drained d;
  for (int i = 0; i < max_calls; ++i) {
    auto mb = zerran::testing::RunCoro(io, reader.ReadMultiBuffer());
    if (!mb) break;
    if (!*mb) {
      d.error = mb->error();
      break;
    }
    d.reads.push_back(buf::Len(**mb));
    auto bytes = ToBytes(**mb);
    d.data.insert(d.data.end(), bytes.begin(), bytes.end());
  }
  return d;
}

}  // namespace zerran::common::crypto::testing
