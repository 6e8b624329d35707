#pragma once
// Byte sources and sinks for the VMess header tests: a source that serves fixed bytes in reads of
// a chosen size and counts what was taken, and a sink that keeps what it is given.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/buf/multi_buffer.h"

namespace zerran::proxy::vmess::testing {

namespace buf = common::buf;

using Bytes = std::vector<std::uint8_t>;

inline Bytes Concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes FromText(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Serves `data` at most `step` bytes per read, then the end of the stream. `taken` counts every
// byte handed out.
class BytesSource final : public buf::ByteReader {
 public:
  explicit BytesSource(Bytes data, std::size_t step = SIZE_MAX) : data_(std::move(data)), step_(step) {}

  buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    if (taken == data_.size()) co_return unexpected(common::errors::Sentinel(common::errors::Errc::eof));
    const std::size_t n = std::min({out.size(), step_, data_.size() - taken});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(taken), n, out.begin());
    taken += n;
    co_return n;
  }

  std::size_t Left() const { return data_.size() - taken; }

  std::size_t taken = 0;

 private:
  Bytes data_;
  std::size_t step_;
};

// Keeps every byte written, in order.
class CollectingWriter final : public buf::Writer {
 public:
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override {
    for (const auto& b : mb) data.insert(data.end(), b.Bytes().begin(), b.Bytes().end());
    ++writes;
    co_return Result<void>{};
  }

  Bytes data;
  int writes = 0;
};

}  // namespace zerran::proxy::vmess::testing
