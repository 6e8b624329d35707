#include "zerran-core/common/buf/readv_reader.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "zerran-core/common/buf/reader.h"

namespace zerran::common::buf {

void AllocStrategy::Adjust(std::uint32_t used) {
  current_ = used < current_ ? used : current_ * 4;
  current_ = std::clamp<std::uint32_t>(current_, 1, kMax);
}

MultiBuffer AllocStrategy::Alloc() const {
  MultiBuffer mb;
  mb.reserve(current_);
  for (std::uint32_t i = 0; i < current_; ++i) mb.push_back(Buffer::New());
  return mb;
}

namespace {

// Marks the first `n` bytes of the batch read and drops the Buffers they did not reach; returns
// how many Buffers got data.
std::uint32_t KeepRead(MultiBuffer& mb, std::size_t n) {
  std::uint32_t used = 0;
  for (auto& b : mb) {
    if (n == 0) break;
    const std::size_t take = std::min<std::size_t>(n, Size);
    b.Commit(static_cast<std::int32_t>(take));
    n -= take;
    ++used;
  }
  mb.resize(used);  // the unused Buffers go back to the pool
  return used;
}

}  // namespace

Task<Result<MultiBuffer>> ReadVReader::ReadMultiBuffer() {
  if (readiness_) return ReadWhenReady();
  return ReadMulti();
}

Result<MultiBuffer> ReadVReader::TryRead() {
  MultiBuffer mb = alloc_.Alloc();
  std::array<std::span<std::uint8_t>, AllocStrategy::kMax> parts;
  std::size_t room = 0;
  for (std::size_t i = 0; i < mb.size(); ++i) {
    parts[i] = mb[i].Tail();
    room += parts[i].size();
  }
  auto n = readiness_->TryReadV(std::span<const std::span<std::uint8_t>>(parts.data(), mb.size()));
  if (!n) return unexpected(std::move(n.error()));
  if (*n == 0) return MultiBuffer{};
  // A stream socket fills what it is given unless it ran out of data.
  drained_ = *n < room;
  const std::uint32_t used = KeepRead(mb, *n);
  // As with plain reads, a single Buffer grows the batch only when the read filled it.
  if (alloc_.Current() > 1 || mb.front().IsFull()) alloc_.Adjust(used);
  return mb;
}

Task<Result<MultiBuffer>> ReadVReader::ReadWhenReady() {
  // A stream that always has data would otherwise never let the other connections of its
  // thread run: every so many reads it goes through the reactor like any waiting read.
  constexpr std::uint32_t kUnwaitedReads = 16;
  // After a read that emptied the socket, trying again before waiting would mostly find nothing
  // and cost a system call for it; the wait answers at once if data came in meanwhile.
  if (++unwaited_ > kUnwaitedReads || drained_) {
    unwaited_ = 0;
    drained_ = false;
    if (auto ready = co_await readiness_->WaitReadable(); !ready) co_return unexpected(std::move(ready.error()));
  }
  for (;;) {
    // Streaming data is usually there already; a quiet stream waits with no Buffer taken.
    auto mb = TryRead();
    if (!mb || !mb->empty()) co_return mb;
    unwaited_ = 0;
    if (auto ready = co_await readiness_->WaitReadable(); !ready) co_return unexpected(std::move(ready.error()));
  }
}

Task<Result<MultiBuffer>> ReadVReader::ReadMulti() {
  if (alloc_.Current() > 1) co_return co_await ReadScattered();
  // Quiet streams read one Buffer at a time; a full one means the stream got busy.
  auto b = co_await ReadBuffer(*reader_);
  if (!b) co_return unexpected(std::move(b.error()));
  if (b->IsFull()) alloc_.Adjust(1);
  MultiBuffer mb;
  mb.push_back(std::move(*b));
  co_return mb;
}

Task<Result<MultiBuffer>> ReadVReader::ReadScattered() {
  MultiBuffer mb = alloc_.Alloc();
  std::array<std::span<std::uint8_t>, AllocStrategy::kMax> parts;
  for (std::size_t i = 0; i < mb.size(); ++i) parts[i] = mb[i].Tail();
  auto n = co_await source_->ReadV(std::span<const std::span<std::uint8_t>>(parts.data(), mb.size()));
  if (!n) co_return unexpected(std::move(n.error()));
  if (*n == 0) co_return unexpected(errors::Sentinel(errors::Errc::eof));
  alloc_.Adjust(KeepRead(mb, *n));
  co_return mb;
}

bool ReadVEnabled(std::optional<std::string_view> value) {
  return !value || *value == "auto" || *value == "enable";
}

bool UseReadV() {
  static const bool enabled = [] {
    const char* value = std::getenv("zerran.buf.readv");
    if (value == nullptr) value = std::getenv("ZERRAN_BUF_READV");
    return ReadVEnabled(value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
  }();
  return enabled;
}

}  // namespace zerran::common::buf
