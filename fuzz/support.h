#pragma once
// What the fuzz targets share: a failed check aborts (libFuzzer then keeps the input), and a byte
// source that serves the input in reads of a fixed size, so that messages are cut at every place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::fuzz {

inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// Serves its bytes at most `step` per read, then the end of the stream; `taken` counts what it
// handed out.
class StepSource final : public common::buf::ByteReader {
 public:
  StepSource(std::vector<std::uint8_t> data, std::size_t step) : data_(std::move(data)), step_(step) {}
  StepSource(std::span<const std::uint8_t> data, std::size_t step) : StepSource(std::vector(data.begin(), data.end()), step) {}

  common::buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    if (taken == data_.size()) co_return unexpected(common::errors::Sentinel(common::errors::Errc::eof));
    const std::size_t n = std::min({out.size(), step_, data_.size() - taken});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(taken), n, out.begin());
    taken += n;
    co_return n;
  }

  std::size_t taken = 0;

 private:
  std::vector<std::uint8_t> data_;
  std::size_t step_;
};

}  // namespace zerran::fuzz
