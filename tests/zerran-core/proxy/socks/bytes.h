#pragma once
// Bytes for the SOCKS tests: written as hex ("05 01 00") beside plain text, served to a reader in
// reads of a chosen size, and collected from a writer.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zerran-core/common/buf/io.h"

namespace zerran::proxy::socks::test {

// "05 01 00" -> the three bytes; spaces are ignored.
inline std::string Hex(std::string_view text) {
  std::string out;
  int high = -1;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Serves its bytes at most `step` per read, then the end of the stream; `taken` counts what
// went out, so a test sees what the reader did not ask for.
class Source final : public common::buf::ByteReader {
 public:
  Source(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}

  common::buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    if (taken == data_.size()) co_return unexpected(common::errors::Sentinel(common::errors::Errc::eof));
    const std::size_t n = std::min({out.size(), step_, data_.size() - taken});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(taken), n, out.begin());
    taken += n;
    co_return n;
  }
  std::string Left() const { return data_.substr(taken); }

  std::size_t taken = 0;

 private:
  std::string data_;
  std::size_t step_;
};

// Keeps every byte written, in order.
class Sink final : public common::buf::ByteWriter {
 public:
  common::buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    co_return bytes.size();
  }
  std::string data;
};

}  // namespace zerran::proxy::socks::test
