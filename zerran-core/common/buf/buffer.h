#pragma once
// Buffer: the unit of payload, 2048 bytes of pooled storage with a content window [start, end).
// A Buffer is a move-only handle; its storage goes back to the pool when it is released or
// destroyed, so ownership moves with the value and nothing leaks on an error path.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/bytespool/pool.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::buf {

inline constexpr std::int32_t Size = 2048;

class ByteReader;

class Buffer {
 public:
  Buffer() = default;  // absent: no storage, length 0
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { Release(); }

  static Buffer New();       // storage from the pool
  static Buffer StackNew();  // storage that is not returned to the pool

  void Release();
  bool Absent() const { return v_.empty(); }

  void Clear() { start_ = end_ = 0; }
  std::uint8_t Byte(std::int32_t i) const { return v_[start_ + i]; }
  void SetByte(std::int32_t i, std::uint8_t b) { v_[start_ + i] = b; }
  std::span<std::uint8_t> Bytes() { return {v_.data() + start_, static_cast<std::size_t>(Len())}; }
  std::span<const std::uint8_t> Bytes() const {
    return {v_.data() + start_, static_cast<std::size_t>(Len())};
  }
  // Grows the content by n bytes at the end and returns the new part.
  std::span<std::uint8_t> Extend(std::int32_t n);
  std::span<std::uint8_t> BytesRange(std::int32_t from, std::int32_t to);
  std::span<std::uint8_t> BytesFrom(std::int32_t from) { return BytesRange(from, Len()); }
  std::span<std::uint8_t> BytesTo(std::int32_t to) { return BytesRange(0, to); }
  void Resize(std::int32_t from, std::int32_t to);
  void Advance(std::int32_t from);
  // Moves the content to the front of the storage, so that all free space is behind it.
  void Rebase();

  std::int32_t Len() const { return end_ - start_; }
  bool IsEmpty() const { return end_ == start_; }
  bool IsFull() const { return end_ == Size; }
  std::int32_t Start() const { return start_; }
  std::int32_t End() const { return end_; }

  // Copies as many bytes as fit behind the content; returns the count.
  std::size_t Write(std::span<const std::uint8_t> bytes);
  std::size_t WriteString(std::string_view text) {
    return Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  Result<void> WriteByte(std::uint8_t b);
  // Copies content out from the front; an empty Buffer gives end-of-stream.
  Result<std::size_t> Read(std::span<std::uint8_t> out);
  // The free tail behind the content, for a read call to fill; Commit(n) then takes n bytes.
  std::span<std::uint8_t> Tail() { return {v_.data() + end_, static_cast<std::size_t>(Size - end_)}; }
  void Commit(std::int32_t n) { end_ += n; }

  // One read call into the free tail; the content grows by what came.
  boost::asio::awaitable<Result<std::size_t>> ReadFrom(ByteReader& reader);
  // Reads exactly `size` more bytes into the tail; the content grows by what came even when it
  // fails. The end of the stream before the first byte is Errc::eof, after it
  // Errc::unexpected_eof; end + size above Size fails with "out of bound: " + (end + size).
  boost::asio::awaitable<Result<std::size_t>> ReadFullFrom(ByteReader& reader, std::int32_t size);

  std::string String() const { return {reinterpret_cast<const char*>(v_.data()) + start_, static_cast<std::size_t>(Len())}; }

 private:
  bytespool::Bytes v_;
  std::int32_t start_ = 0;
  std::int32_t end_ = 0;
  bool pooled_ = false;
};

}  // namespace zerran::common::buf
