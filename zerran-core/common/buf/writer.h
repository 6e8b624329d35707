#pragma once
// MultiBuffer writers over byte sinks, the choice between them, and the discarding sinks.
#include <memory>
#include <vector>

#include "zerran-core/common/buf/io.h"

namespace zerran::common::buf {

// Picks: the sink itself when it already is a Writer; a SequentialWriter for datagram sinks and
// sinks without gathered writes; otherwise a BufferToBytesWriter.
std::shared_ptr<Writer> NewWriter(std::shared_ptr<ByteWriter> writer);

// One write per Buffer, in order; what could not be written is released.
class SequentialWriter final : public Writer, public ByteWriter {
 public:
  explicit SequentialWriter(std::shared_ptr<ByteWriter> writer) : writer_(std::move(writer)) {}
  Task<Result<void>> WriteMultiBuffer(MultiBuffer mb) override;
  Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override { return writer_->Write(bytes); }

 private:
  std::shared_ptr<ByteWriter> writer_;
};

// A single Buffer goes out with a write-all loop; several go out as gathered writes until all is
// sent. Not for concurrent use: the list of byte ranges is kept between calls.
class BufferToBytesWriter final : public Writer, public ByteWriter {
 public:
  BufferToBytesWriter(std::shared_ptr<ByteWriter> writer, std::shared_ptr<GatherWriter> gather)
      : writer_(std::move(writer)), gather_(std::move(gather)) {}
  Task<Result<void>> WriteMultiBuffer(MultiBuffer mb) override;
  Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override { return writer_->Write(bytes); }

 private:
  std::shared_ptr<ByteWriter> writer_;
  std::shared_ptr<GatherWriter> gather_;
  std::vector<std::span<const std::uint8_t>> cache_;
};

// Releases everything it is given.
class DiscardWriter final : public Writer {
 public:
  Task<Result<void>> WriteMultiBuffer(MultiBuffer mb) override;
};
std::shared_ptr<Writer> Discard();

// A byte sink that drops everything; ReadFrom drains a stream through one pooled Buffer.
class DiscardBytesWriter final : public ByteWriter {
 public:
  Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override;
  Task<Result<std::int64_t>> ReadFrom(ByteReader& reader);
};
std::shared_ptr<DiscardBytesWriter> DiscardBytes();

}  // namespace zerran::common::buf
