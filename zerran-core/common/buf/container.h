#pragma once
// MultiBufferContainer: a MultiBuffer seen as a byte reader and writer and as a MultiBuffer
// reader and writer. Close releases what it holds.
#include "zerran-core/common/buf/io.h"

namespace zerran::common::buf {

class MultiBufferContainer final : public Reader, public Writer, public ByteReader, public ByteWriter, public Closable {
 public:
  MultiBufferContainer() = default;
  explicit MultiBufferContainer(MultiBuffer mb) : mb_(std::move(mb)) {}

  // Bytes from the front; end-of-stream once empty.
  Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override;
  // Appends the bytes.
  Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override;
  // Hands the whole list out; end-of-stream once empty.
  Task<Result<MultiBuffer>> ReadMultiBuffer() override;
  // Appends the list.
  Task<Result<void>> WriteMultiBuffer(MultiBuffer mb) override;
  Result<void> Close() override;

  const MultiBuffer& Content() const { return mb_; }

 private:
  MultiBuffer mb_;
};

}  // namespace zerran::common::buf
