#pragma once
// AuthenticationWriter: cuts a stream (or passes datagrams) into authenticated chunks:
// [size field][sealed payload][random padding]. A chunk with an empty payload ends the stream.
#include <memory>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/crypto/authenticator.h"
#include "zerran-core/common/crypto/chunk_size.h"
#include "zerran-core/common/protocol/headers.h"

namespace zerran::common::crypto {

class AuthenticationWriter final : public buf::Writer {
 public:
  // padding may be null (no padding).
  AuthenticationWriter(std::unique_ptr<Authenticator> auth, std::shared_ptr<ChunkSizeEncoder> size_parser,
                       std::shared_ptr<buf::Writer> writer, protocol::TransferType transfer_type,
                       std::shared_ptr<PaddingLengthGenerator> padding);

  // Stream: packed into chunks of the largest payload that always fits, all sealed before one
  // write. Packet: one chunk per non-empty Buffer; one that cannot fit is dropped. A list without
  // content sends the end chunk.
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override;

  // The largest payload of a stream chunk.
  std::int32_t MaxPayload() const;

 private:
  // Seals the next `n` bytes of mb (Buffers emptied on the way are released) into one chunk.
  Result<buf::Buffer> Seal(buf::MultiBuffer& mb, std::int32_t n);

  std::unique_ptr<Authenticator> auth_;
  std::shared_ptr<ChunkSizeEncoder> size_parser_;
  std::shared_ptr<buf::Writer> writer_;
  protocol::TransferType transfer_type_;
  std::shared_ptr<PaddingLengthGenerator> padding_;
};

}  // namespace zerran::common::crypto
