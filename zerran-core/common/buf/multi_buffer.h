#pragma once
// MultiBuffer: an ordered list of Buffers owned by whoever holds it. Handing one to a writer hands
// over every Buffer in it; dropping it releases them. An absent Buffer in the list counts as empty.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/buf/buffer.h"

namespace zerran::common::buf {

using MultiBuffer = std::vector<Buffer>;

class ByteReader;
class ByteWriter;

// Appends every Buffer of src to dest; src is left empty.
void MergeMulti(MultiBuffer& dest, MultiBuffer& src);
// Fills the last Buffer of dest if it is not full, then appends new Buffers until all bytes are in.
void MergeBytes(MultiBuffer& dest, std::span<const std::uint8_t> bytes);
// Releases every Buffer; the list is left empty.
void ReleaseMulti(MultiBuffer& mb);

std::int32_t Len(const MultiBuffer& mb);
// True when no Buffer has content.
bool IsEmpty(const MultiBuffer& mb);
// All contents, concatenated.
std::string String(const MultiBuffer& mb);
// Copies contents in order into out, stopping after the first Buffer that did not fit whole;
// the MultiBuffer is unchanged. Returns the byte count.
std::size_t Copy(const MultiBuffer& mb, std::span<std::uint8_t> out);

// Moves content from the front into out; Buffers read empty are released and removed, a partly
// read one stays first. Returns the byte count.
std::size_t SplitBytes(MultiBuffer& mb, std::span<std::uint8_t> out);
// Takes the first Buffer out and copies what fits of it into out; the rest of that Buffer is
// dropped (each Buffer is one datagram here). Returns the byte count.
std::size_t SplitFirstBytes(MultiBuffer& mb, std::span<std::uint8_t> out);
// Takes the first Buffer out (absent when the list is empty).
Buffer SplitFirst(MultiBuffer& mb);
// Takes at most `size` bytes from the front: a first Buffer longer than `size` gives a new Buffer
// of its first `size` bytes (and is advanced); otherwise whole Buffers while the total stays
// within `size`. mb keeps the rest.
MultiBuffer SplitSize(MultiBuffer& mb, std::int32_t size);
// Merges each Buffer into its predecessor while both fit in one Buffer together.
void Compact(MultiBuffer& mb);

// What ReadFrom read, and the failure that stopped it (none at the end of the stream).
struct ReadFromResult {
  MultiBuffer mb;
  std::optional<Error> error;
};
// Reads the whole stream, one full Buffer at a time.
boost::asio::awaitable<ReadFromResult> ReadFrom(ByteReader& reader);
// Reads the whole stream into one byte array.
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> ReadAllToBytes(ByteReader& reader);
// Writes each Buffer in order and releases it; on the first failure mb keeps the unwritten rest.
boost::asio::awaitable<Result<void>> WriteMultiBuffer(ByteWriter& writer, MultiBuffer& mb);

}  // namespace zerran::common::buf
