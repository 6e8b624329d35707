/*
 * Joins, cuts, packs, reads and writes lists of Buffers, moving whole Buffers where it can and
 * copying bytes where one must be cut, packed or flattened. SplitBytes, SplitSize and
 * WriteMultiBuffer count the finished Buffers at the front and erase them in one step after the
 * loop. ReadFrom fills a list from a stream, and ReadAllToBytes flattens that list with
 * SplitBytes.
 */
#include "zerran-core/common/buf/multi_buffer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/buf/io.h"

namespace zerran::common::buf {

void MergeMulti(MultiBuffer& dest, MultiBuffer& src) {
  if (dest.empty()) {
    dest.swap(src);
    return;
  }
  dest.insert(dest.end(), std::make_move_iterator(src.begin()), std::make_move_iterator(src.end()));
  src.clear();
}

void MergeBytes(MultiBuffer& dest, std::span<const std::uint8_t> bytes) {
  // An absent last Buffer has no room to offer, so it is passed over. With 48 bytes free in the
  // last Buffer and 3000 to add, 48 go there, then 2048 and 904 into two new Buffers.
  if (!dest.empty() && !dest.back().Absent() && !dest.back().IsFull()) {
    bytes = bytes.subspan(dest.back().Write(bytes));
  }
  while (!bytes.empty()) {
    Buffer b = Buffer::New();
    bytes = bytes.subspan(b.Write(bytes));
    dest.push_back(std::move(b));
  }
}

void ReleaseMulti(MultiBuffer& mb) { mb.clear(); }

std::int32_t Len(const MultiBuffer& mb) {
  std::int32_t n = 0;
  for (const auto& b : mb) n += b.Len();
  return n;
}

bool IsEmpty(const MultiBuffer& mb) {
  return std::all_of(mb.begin(), mb.end(), [](const Buffer& b) { return b.IsEmpty(); });
}

std::string String(const MultiBuffer& mb) {
  std::string out;
  out.reserve(static_cast<std::size_t>(Len(mb)));
  for (const auto& b : mb) out += b.String();
  return out;
}

std::size_t Copy(const MultiBuffer& mb, std::span<std::uint8_t> out) {
  std::size_t total = 0;
  for (const auto& b : mb) {
    auto content = b.Bytes();
    const std::size_t n = std::min(content.size(), out.size() - total);
    // An empty range may have a null pointer, which memcpy must not get even for zero bytes.
    if (n > 0) std::memcpy(out.data() + total, content.data(), n);
    total += n;
    if (n < content.size()) break;
  }
  return total;
}

std::size_t SplitBytes(MultiBuffer& mb, std::span<std::uint8_t> out) {
  std::size_t total = 0;
  std::size_t used = 0;  // Buffers read empty, all released
  for (auto& b : mb) {
    if (auto n = b.Read(out.subspan(total))) total += *n;
    // Content left over means out is full. With Buffers of 3 and 5 bytes and room for 4, the first
    // is used up and the second stays with 4 bytes.
    if (!b.IsEmpty()) break;
    b.Release();
    ++used;
  }
  mb.erase(mb.begin(), mb.begin() + static_cast<std::ptrdiff_t>(used));
  return total;
}

Buffer SplitFirst(MultiBuffer& mb) {
  if (mb.empty()) return {};
  Buffer b = std::move(mb.front());
  mb.erase(mb.begin());
  return b;
}

std::size_t SplitFirstBytes(MultiBuffer& mb, std::span<std::uint8_t> out) {
  Buffer b = SplitFirst(mb);
  auto content = b.Bytes();
  const std::size_t n = std::min(content.size(), out.size());
  if (n > 0) std::memcpy(out.data(), content.data(), n);
  return n;
}

MultiBuffer SplitSize(MultiBuffer& mb, std::int32_t size) {
  MultiBuffer taken;
  if (mb.empty()) return taken;
  // A Buffer has one owner, so cutting it means copying its front into a new one; the copy fits
  // because size is below the length of a single Buffer.
  if (mb.front().Len() > size) {
    Buffer b = Buffer::New();
    b.Write(mb.front().BytesTo(size));
    mb.front().Advance(size);
    taken.push_back(std::move(b));
    return taken;
  }
  std::int32_t total = 0;
  std::size_t count = 0;
  // Later Buffers are not cut, so the result can be shorter than size: lengths 3, 4 and 5 with
  // size 8 give the first two, 7 bytes.
  for (; count < mb.size() && total + mb[count].Len() <= size; ++count) total += mb[count].Len();
  taken.assign(std::make_move_iterator(mb.begin()), std::make_move_iterator(mb.begin() + static_cast<std::ptrdiff_t>(count)));
  mb.erase(mb.begin(), mb.begin() + static_cast<std::ptrdiff_t>(count));
  return taken;
}

void Compact(MultiBuffer& mb) {
  if (mb.size() < 2) return;
  // Index of the Buffer being filled; those before it are final, and those between it and i are
  // already emptied. Lengths 1000, 500 and 1000 become 1500 and 1000, since 2500 exceeds the 2048
  // of one Buffer.
  std::size_t last = 0;
  for (std::size_t i = 1; i < mb.size(); ++i) {
    Buffer& prev = mb[last];
    Buffer& curr = mb[i];
    if (curr.Absent()) continue;
    if (prev.Absent()) {
      prev = std::move(curr);
      continue;
    }
    if (prev.Len() + curr.Len() > Size) {
      // When nothing was merged since the last step, the Buffer is already in its place and must
      // not be moved onto itself.
      if (++last != i) mb[last] = std::move(curr);
      continue;
    }
    // The two fit together, but not always behind prev's current start.
    if (prev.End() + curr.Len() > Size) prev.Rebase();
    prev.Write(curr.Bytes());
    curr.Release();
  }
  mb.resize(last + 1);
}

boost::asio::awaitable<ReadFromResult> ReadFrom(ByteReader& reader) {
  ReadFromResult result;
  result.mb.reserve(16);
  for (;;) {
    Buffer b = Buffer::New();
    auto n = co_await b.ReadFullFrom(reader, Size);
    // Kept before the error is looked at, because the last read of a stream can bring a partly
    // filled Buffer together with its error.
    if (!b.IsEmpty()) result.mb.push_back(std::move(b));
    if (!n) {
      const auto& cause = errors::Cause(n.error());
      // A stream that ends inside a Buffer gives unexpected_eof, which is as normal an end here as
      // eof.
      if (cause.Code() != errors::Errc::eof && cause.Code() != errors::Errc::unexpected_eof) {
        result.error = std::move(n.error());
      }
      co_return result;
    }
  }
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> ReadAllToBytes(ByteReader& reader) {
  auto [mb, error] = co_await ReadFrom(reader);
  // What was read before the failure is dropped with mb.
  if (error) co_return unexpected(std::move(*error));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Len(mb)));
  SplitBytes(mb, bytes);
  co_return bytes;
}

boost::asio::awaitable<Result<void>> WriteMultiBuffer(ByteWriter& writer, MultiBuffer& mb) {
  std::size_t written = 0;
  Result<void> result;
  for (auto& b : mb) {
    // One datagram per Buffer on packet sinks; a stream takes as many calls as it needs.
    result = co_await WriteAllBytes(writer, b.Bytes());
    // The failed Buffer is not counted, so it stays first in mb, with its content not advanced.
    if (!result) break;
    b.Release();
    ++written;
  }
  mb.erase(mb.begin(), mb.begin() + static_cast<std::ptrdiff_t>(written));
  co_return result;
}

}  // namespace zerran::common::buf
