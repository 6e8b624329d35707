#pragma once
// The plain chunk stream: [size][bytes] pieces of at most 8192 bytes, a size of 0 ending the
// stream. No authentication; the size codec may mask the sizes.
#include <cstdint>
#include <memory>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/crypto/chunk_size.h"

namespace zerran::common::crypto {

inline constexpr std::int32_t kMaxChunkStreamPiece = 8192;

class ChunkStreamWriter final : public buf::Writer {
 public:
  ChunkStreamWriter(std::shared_ptr<ChunkSizeEncoder> size_encoder, std::shared_ptr<buf::Writer> writer)
      : size_encoder_(std::move(size_encoder)), writer_(std::move(writer)) {}

  // All pieces go to the underlying writer in one call; a list without content sends the end.
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override;

 private:
  std::shared_ptr<ChunkSizeEncoder> size_encoder_;
  std::shared_ptr<buf::Writer> writer_;
};

class ChunkStreamReader final : public buf::Reader {
 public:
  // max_chunks: end-of-file after that many pieces (0: no limit). A reader that is not a
  // BufferedReader is wrapped in one.
  ChunkStreamReader(std::shared_ptr<ChunkSizeDecoder> size_decoder, std::shared_ptr<buf::ByteReader> reader,
                    std::uint32_t max_chunks = 0);

  // Bytes of the current piece as they arrive (never past its end).
  buf::Task<Result<buf::MultiBuffer>> ReadMultiBuffer() override;

 private:
  std::shared_ptr<ChunkSizeDecoder> size_decoder_;
  std::shared_ptr<buf::BufferedReader> reader_;
  std::uint32_t max_chunks_;
  std::uint32_t chunks_ = 0;
  std::size_t left_ = 0;  // bytes the current piece still owes
  bool done_ = false;
};

}  // namespace zerran::common::crypto
