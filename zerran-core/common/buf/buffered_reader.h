#pragma once
// BufferedReader: a MultiBuffer reader that also serves bytes, keeping what a caller did not take.
#include <cstdint>
#include <memory>

#include "zerran-core/common/buf/io.h"

namespace zerran::common::buf {

// Moves bytes out of a MultiBuffer (SplitBytes, or SplitFirstBytes for one datagram per Buffer).
using Spliter = std::size_t (*)(MultiBuffer& mb, std::span<std::uint8_t> out);

class BufferedReader final : public Reader, public ByteReader, public Interruptible, public Closable {
 public:
  explicit BufferedReader(std::shared_ptr<Reader> reader, Spliter spliter = nullptr);

  // Serves the left-over first, else reads one MultiBuffer and keeps what did not fit.
  Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override;
  Task<Result<std::uint8_t>> ReadByte();
  // The left-over whole when it has content, else a fresh read.
  Task<Result<MultiBuffer>> ReadMultiBuffer() override;
  // At most `size` bytes, as Buffers.
  Task<Result<MultiBuffer>> ReadAtMost(std::int32_t size);
  std::int32_t BufferedBytes() const;
  // Writes the left-over, then the rest of the stream; the byte count, a clean end being no error.
  Task<Result<std::int64_t>> WriteTo(std::shared_ptr<ByteWriter> writer);

  void Interrupt() override;
  Result<void> Close() override;

 private:
  std::shared_ptr<Reader> reader_;
  MultiBuffer buffer_;
  Spliter spliter_;
};

}  // namespace zerran::common::buf
