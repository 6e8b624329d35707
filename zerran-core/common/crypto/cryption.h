#pragma once
// Buffer readers and writers that pass every byte through a stream cipher (the legacy body and
// response forms use AES-128-CFB this way).
#include <memory>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/crypto/cfb.h"

namespace zerran::common::crypto {

// Decrypts what the source gives, in place. It serves bytes and Buffers: when the source also
// reads Buffers (a BufferedReader, say), both kinds of call draw from the same source in order.
class CryptionReader final : public buf::Reader, public buf::ByteReader {
 public:
  CryptionReader(AesCfbStream stream, std::shared_ptr<buf::ByteReader> reader);

  buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override;
  buf::Task<Result<buf::MultiBuffer>> ReadMultiBuffer() override;

 private:
  AesCfbStream stream_;
  std::shared_ptr<buf::ByteReader> reader_;
  buf::Reader* buffers_ = nullptr;  // reader_ seen as a Buffer reader, when it is one
};

// Encrypts each Buffer in place, then hands the list on; the bytes interface copies into pooled
// Buffers first, since the caller's bytes are not ours to change.
class CryptionWriter final : public buf::Writer, public buf::ByteWriter {
 public:
  CryptionWriter(AesCfbStream stream, std::shared_ptr<buf::Writer> writer);

  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override;
  buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override;

 private:
  AesCfbStream stream_;
  std::shared_ptr<buf::Writer> writer_;
};

}  // namespace zerran::common::crypto
