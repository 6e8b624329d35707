/*
 * Implements the content window over a fixed block of storage: adding bytes moves end_ forward and
 * taking them moves start_ forward. Space before start_ is not reused by writes until Rebase,
 * Clear or a full drain brings the window back to the front. Write reports a short count when room
 * runs out, whereas Extend and Resize abort the process on a range they refuse.
 */
#include "zerran-core/common/buf/buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/buf/io.h"

namespace zerran::common::buf {
namespace {

[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

}  // namespace

Buffer::Buffer(Buffer&& other) noexcept
    : v_(std::move(other.v_)), start_(other.start_), end_(other.end_), pooled_(other.pooled_) {
  // An empty v_ marks a Buffer as absent, so the source's later Release returns early and the
  // storage is given back once.
  other.v_ = bytespool::Bytes();
  other.start_ = other.end_ = 0;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    Release();
    v_ = std::move(other.v_);
    start_ = other.start_;
    end_ = other.end_;
    pooled_ = other.pooled_;
    other.v_ = bytespool::Bytes();
    other.start_ = other.end_ = 0;
  }
  return *this;
}

Buffer Buffer::New() {
  Buffer b;
  b.v_ = bytespool::Alloc(Size);
  b.pooled_ = true;
  return b;
}

Buffer Buffer::StackNew() {
  Buffer b;
  b.v_ = bytespool::Bytes(Size);
  return b;
}

void Buffer::Release() {
  if (v_.empty()) return;
  if (pooled_) bytespool::Free(std::move(v_));
  v_ = bytespool::Bytes();
  start_ = end_ = 0;
}

std::span<std::uint8_t> Buffer::Extend(std::int32_t n) {
  // The limit is the tail, not all unused space: with start_ at 100 and end_ at 2000, n may be at
  // most 48.
  if (end_ + n > Size) Fatal("extending out of bound");
  auto part = std::span<std::uint8_t>(v_.data() + end_, static_cast<std::size_t>(n));
  end_ += n;
  return part;
}

std::span<std::uint8_t> Buffer::BytesRange(std::int32_t from, std::int32_t to) {
  // Negative positions count from the end of the content: with Len() 50, -20 and -5 become 30 and
  // 45. The caller keeps both within the content.
  if (from < 0) from += Len();
  if (to < 0) to += Len();
  return {v_.data() + start_ + from, static_cast<std::size_t>(to - from)};
}

void Buffer::Resize(std::int32_t from, std::int32_t to) {
  if (from < 0) from += Len();
  if (to < 0) to += Len();
  if (to < from) Fatal("Invalid slice");
  // Uses the old start_, so it must come before the next line: content at 100 to 150 with
  // Resize(10, 30) ends at 110 to 130.
  end_ = start_ + to;
  start_ += from;
}

void Buffer::Advance(std::int32_t from) {
  if (from < 0) from += Len();
  start_ += from;
}

void Buffer::Rebase() {
  if (start_ == 0) return;
  if (Len() > 0) std::memmove(v_.data(), v_.data() + start_, static_cast<std::size_t>(Len()));
  end_ -= start_;
  start_ = 0;
}

std::size_t Buffer::Write(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(Size - end_));
  if (n > 0) std::memcpy(v_.data() + end_, bytes.data(), n);
  end_ += static_cast<std::int32_t>(n);
  return n;
}

Result<void> Buffer::WriteByte(std::uint8_t b) {
  if (IsFull()) return unexpected(NewError("buffer full"));
  v_[end_++] = b;
  return {};
}

Result<std::size_t> Buffer::Read(std::span<std::uint8_t> out) {
  if (Len() == 0) return unexpected(errors::Sentinel(errors::Errc::eof));
  const std::size_t n = std::min<std::size_t>(out.size(), static_cast<std::size_t>(Len()));
  std::memcpy(out.data(), v_.data() + start_, n);
  // Draining puts the window back at the front, which makes the whole storage writable again.
  if (static_cast<std::int32_t>(n) == Len()) {
    Clear();
  } else {
    start_ += static_cast<std::int32_t>(n);
  }
  return n;
}

boost::asio::awaitable<Result<std::size_t>> Buffer::ReadFrom(ByteReader& reader) {
  auto tail = Tail();
  // A full Buffer gives 0 without calling the reader, so 0 can mean that there was no room.
  if (tail.empty()) co_return std::size_t{0};
  auto n = co_await reader.Read(tail);
  if (n) end_ += static_cast<std::int32_t>(*n);
  co_return n;
}

boost::asio::awaitable<Result<std::size_t>> Buffer::ReadFullFrom(ByteReader& reader, std::int32_t size) {
  // Checked before the first read, so a refused request consumes nothing: end_ 2000 with size 100
  // gives 2100 and fails.
  const std::int32_t end = end_ + size;
  if (end > Size) co_return unexpected(NewError("out of bound: ", end));
  std::size_t got = 0;
  while (end_ < end) {
    auto n = co_await reader.Read({v_.data() + end_, static_cast<std::size_t>(end - end_)});
    if (!n) {
      // Here got counts the bytes of this call, not content held before it; errors other than
      // end-of-stream pass unchanged.
      if (got > 0 && errors::Is(n.error(), errors::Errc::eof)) {
        co_return unexpected(errors::Sentinel(errors::Errc::unexpected_eof));
      }
      co_return unexpected(std::move(n.error()));
    }
    if (*n == 0) {
      // A source that neither gives bytes nor fails would keep this loop going for ever.
      co_return unexpected(errors::Sentinel(got > 0 ? errors::Errc::unexpected_eof : errors::Errc::eof));
    }
    end_ += static_cast<std::int32_t>(*n);
    got += *n;
  }
  co_return got;
}

}  // namespace zerran::common::buf
