/*
 * Puts a stream cipher between a caller and a byte source or Buffer sink. Both reading calls share
 * one cipher state, as do both writing calls, so bytes must pass in stream order. Reads transform
 * data after it arrives, writes before it is handed on.
 */
#include "zerran-core/common/crypto/cryption.h"

#include "zerran-core/common/buf/reader.h"

namespace zerran::common::crypto {

// The cast reads reader_, which is declared before buffers_ and so already set.
CryptionReader::CryptionReader(AesCfbStream stream, std::shared_ptr<buf::ByteReader> reader)
    : stream_(std::move(stream)), reader_(std::move(reader)), buffers_(dynamic_cast<buf::Reader*>(reader_.get())) {}

buf::Task<Result<std::size_t>> CryptionReader::Read(std::span<std::uint8_t> out) {
  auto n = co_await reader_->Read(out);
  // Only the bytes that arrived may pass through; running over the rest of out would put the
  // cipher ahead of the source.
  if (n) stream_.Apply(out.first(*n));
  co_return n;
}

buf::Task<Result<buf::MultiBuffer>> CryptionReader::ReadMultiBuffer() {
  if (buffers_ != nullptr) {
    auto mb = co_await buffers_->ReadMultiBuffer();
    if (mb) {
      for (auto& b : *mb) stream_.Apply(b.Bytes());
    }
    co_return mb;
  }
  auto b = co_await buf::ReadBuffer(*reader_);
  if (!b) co_return unexpected(std::move(b.error()));
  stream_.Apply(b->Bytes());
  buf::MultiBuffer mb;
  mb.push_back(std::move(*b));
  co_return mb;
}

CryptionWriter::CryptionWriter(AesCfbStream stream, std::shared_ptr<buf::Writer> writer)
    : stream_(std::move(stream)), writer_(std::move(writer)) {}

buf::Task<Result<void>> CryptionWriter::WriteMultiBuffer(buf::MultiBuffer mb) {
  // The cipher has advanced even if the write below fails.
  for (auto& b : mb) stream_.Apply(b.Bytes());
  co_return co_await writer_->WriteMultiBuffer(std::move(mb));
}

buf::Task<Result<std::size_t>> CryptionWriter::Write(std::span<const std::uint8_t> bytes) {
  buf::MultiBuffer mb;
  buf::MergeBytes(mb, bytes);
  for (auto& b : mb) stream_.Apply(b.Bytes());
  auto r = co_await writer_->WriteMultiBuffer(std::move(mb));
  if (!r) co_return unexpected(std::move(r.error()));
  co_return bytes.size();
}

}  // namespace zerran::common::crypto
