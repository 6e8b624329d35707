#pragma once
// AuthenticationReader: reads authenticated chunks back into plaintext Buffers, one chunk's payload
// per Buffer (a chunk larger than a Buffer is split). After the first chunk of a call it takes up
// to 15 more, but only those already fully buffered, so a call never waits for more than one.
#include <cstdint>
#include <memory>
#include <optional>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/crypto/authenticator.h"
#include "zerran-core/common/crypto/chunk_size.h"

namespace zerran::common::crypto {

class AuthenticationReader final : public buf::Reader {
 public:
  static constexpr int kMaxChunksPerRead = 16;

  // padding may be null (no padding). A reader that is not a BufferedReader is wrapped in one.
  AuthenticationReader(std::unique_ptr<Authenticator> auth, std::shared_ptr<ChunkSizeDecoder> size_parser,
                       std::shared_ptr<buf::ByteReader> reader, std::shared_ptr<PaddingLengthGenerator> padding);

  // Plaintext of at least one chunk, or an error; end-of-file after the end chunk and ever after.
  buf::Task<Result<buf::MultiBuffer>> ReadMultiBuffer() override;

 private:
  struct ChunkSize {
    std::size_t size;
    std::size_t padding;
  };
  // Reads and decodes the next size field, drawing the padding length first.
  buf::Task<Result<ChunkSize>> ReadSize();
  // Reads one whole chunk and appends its plaintext to mb.
  buf::Task<Result<void>> ReadChunk(ChunkSize size, buf::MultiBuffer& mb);
  bool IsEnd(const ChunkSize& s) const { return s.size == auth_->Overhead() + s.padding; }

  std::unique_ptr<Authenticator> auth_;
  std::shared_ptr<ChunkSizeDecoder> size_parser_;
  std::shared_ptr<buf::BufferedReader> reader_;
  std::shared_ptr<PaddingLengthGenerator> padding_;
  std::optional<ChunkSize> pending_;  // decoded during a soft read whose chunk was not all there
  bool done_ = false;
};

}  // namespace zerran::common::crypto
