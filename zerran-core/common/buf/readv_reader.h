#pragma once
// ReadVReader: reads a socket into several Buffers with one scattered read. The batch adapts:
// it grows fourfold (up to 32 Buffers, 64 KiB) while reads fill it and shrinks to what a read
// used, down to single plain reads on quiet streams. A socket whose readiness can be awaited is
// read without waiting and waited on only when empty, so a quiet stream holds no Buffer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "zerran-core/common/buf/io.h"

namespace zerran::common::buf {

class AllocStrategy {
 public:
  static constexpr std::uint32_t kMax = 32;

  std::uint32_t Current() const { return current_; }
  // `used` Buffers of the batch got data: a smaller count becomes the batch, a full batch grows.
  void Adjust(std::uint32_t used);
  MultiBuffer Alloc() const;

 private:
  std::uint32_t current_ = 1;
};

class ReadVReader final : public Reader {
 public:
  // `source` is the same object as `reader`, seen through its scatter-read ability.
  // `readiness`, when given, is that object too; with `wait_first` the first read waits for it.
  ReadVReader(std::shared_ptr<ByteReader> reader, std::shared_ptr<ScatterReader> source,
              std::shared_ptr<ReadinessSource> readiness = nullptr, bool wait_first = false)
      : reader_(std::move(reader)),
        source_(std::move(source)),
        readiness_(std::move(readiness)),
        drained_(wait_first) {}
  Task<Result<MultiBuffer>> ReadMultiBuffer() override;

 private:
  // Without readiness: a plain read on a quiet stream, a scattered one on a busy stream.
  Task<Result<MultiBuffer>> ReadMulti();
  Task<Result<MultiBuffer>> ReadScattered();
  Task<Result<MultiBuffer>> ReadWhenReady();
  // What the socket has now, in a batch; empty when it has nothing yet.
  Result<MultiBuffer> TryRead();

  std::shared_ptr<ByteReader> reader_;
  std::shared_ptr<ScatterReader> source_;
  std::shared_ptr<ReadinessSource> readiness_;
  AllocStrategy alloc_;
  // Reads in a row that found data without waiting; a busy stream yields now and then.
  std::uint32_t unwaited_ = 0;
  // The last read found less than it had room for: the socket was empty after it.
  bool drained_ = false;
};

// Whether scattered reads are on for a value of the switch (nullopt: not set). On unless set
// to something other than "auto" or "enable".
bool ReadVEnabled(std::optional<std::string_view> value);
// The switch as the environment sets it: "zerran.buf.readv", else "ZERRAN_BUF_READV". Read once.
bool UseReadV();

}  // namespace zerran::common::buf
