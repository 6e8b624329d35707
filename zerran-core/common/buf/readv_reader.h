#pragma once
// ReadVReader: reads a socket into several Buffers with one scattered read. The batch adapts:
// it grows fourfold (up to 32 Buffers, 64 KiB) while reads fill it and shrinks to what a read
// used, down to single plain reads on quiet streams.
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
  ReadVReader(std::shared_ptr<ByteReader> reader, std::shared_ptr<ScatterReader> source)
      : reader_(std::move(reader)), source_(std::move(source)) {}
  Task<Result<MultiBuffer>> ReadMultiBuffer() override;

 private:
  Task<Result<MultiBuffer>> ReadMulti();

  std::shared_ptr<ByteReader> reader_;
  std::shared_ptr<ScatterReader> source_;
  AllocStrategy alloc_;
};

// Whether scattered reads are on for a value of the switch (nullopt: not set). On unless set
// to something other than "auto" or "enable".
bool ReadVEnabled(std::optional<std::string_view> value);
// The switch as the environment sets it: "zerran.buf.readv", else "ZERRAN_BUF_READV". Read once.
bool UseReadV();

}  // namespace zerran::common::buf
