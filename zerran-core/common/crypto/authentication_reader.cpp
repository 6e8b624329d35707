#include "zerran-core/common/crypto/authentication_reader.h"

#include <vector>

#include "zerran-core/common/crypto/errors.h"
#include "zerran-core/common/crypto/read_full.h"

namespace zerran::common::crypto {
namespace {

Error Eof() { return errors::Sentinel(errors::Errc::eof); }

// Once a size field has announced a chunk, the stream ending before the chunk does is a cut.
buf::Task<Result<void>> ReadAnnounced(buf::ByteReader& reader, std::span<std::uint8_t> out) {
  auto r = co_await ReadFull(reader, out);
  if (!r && errors::Is(r.error(), errors::Errc::eof)) co_return unexpected(errors::Sentinel(errors::Errc::unexpected_eof));
  co_return r;
}

}  // namespace

AuthenticationReader::AuthenticationReader(std::unique_ptr<Authenticator> auth,
                                           std::shared_ptr<ChunkSizeDecoder> size_parser,
                                           std::shared_ptr<buf::ByteReader> reader,
                                           std::shared_ptr<PaddingLengthGenerator> padding)
    : auth_(std::move(auth)),
      size_parser_(std::move(size_parser)),
      reader_(AsBufferedReader(std::move(reader))),
      padding_(std::move(padding)) {}

buf::Task<Result<AuthenticationReader::ChunkSize>> AuthenticationReader::ReadSize() {
  std::uint8_t field[kMaxSizeBytes];
  const auto size_bytes = size_parser_->SizeBytes();
  if (auto r = co_await ReadFull(*reader_, std::span(field, size_bytes)); !r) co_return unexpected(std::move(r.error()));
  // The writer draws the padding before the size mask of the same chunk; so must we.
  const std::size_t padding = padding_ ? padding_->NextPaddingLen() : 0;
  auto size = size_parser_->Decode(std::span(field, size_bytes));
  if (!size) co_return unexpected(std::move(size.error()));
  co_return ChunkSize{*size, padding};
}

buf::Task<Result<void>> AuthenticationReader::ReadChunk(ChunkSize s, buf::MultiBuffer& mb) {
  const std::size_t overhead = auth_->Overhead();
  if (s.size < overhead + s.padding) co_return unexpected(NewError("invalid chunk size: ", s.size));
  const std::size_t sealed_len = s.size - s.padding;
  const std::size_t plain_len = sealed_len - overhead;
  if (s.size <= static_cast<std::size_t>(buf::Size)) {
    buf::Buffer b = buf::Buffer::New();
    auto chunk = b.Extend(static_cast<std::int32_t>(s.size));
    if (auto r = co_await ReadAnnounced(*reader_, chunk); !r) co_return unexpected(std::move(r.error()));
    if (auto r = auth_->Open(chunk.first(sealed_len), chunk.first(plain_len)); !r) {
      co_return unexpected(std::move(r.error()));
    }
    b.Resize(0, static_cast<std::int32_t>(plain_len));
    if (!b.IsEmpty()) mb.push_back(std::move(b));
    co_return Result<void>{};
  }
  // Larger than a Buffer: only a peer with other limits sends these.
  std::vector<std::uint8_t> chunk(s.size);
  if (auto r = co_await ReadAnnounced(*reader_, chunk); !r) co_return unexpected(std::move(r.error()));
  auto sealed = std::span(chunk).first(sealed_len);
  if (auto r = auth_->Open(sealed, sealed.first(plain_len)); !r) co_return unexpected(std::move(r.error()));
  buf::MultiBuffer plain;
  buf::MergeBytes(plain, sealed.first(plain_len));
  buf::MergeMulti(mb, plain);
  co_return Result<void>{};
}

buf::Task<Result<buf::MultiBuffer>> AuthenticationReader::ReadMultiBuffer() {
  if (done_) co_return unexpected(Eof());

  buf::MultiBuffer mb;
  // One chunk, waiting for it as long as it takes. Only the end chunk has an empty payload, so a
  // chunk read here always yields data.
  ChunkSize size{};
  if (pending_) {
    size = *pending_;
    pending_.reset();
  } else {
    auto s = co_await ReadSize();
    if (!s) co_return unexpected(std::move(s.error()));
    size = *s;
  }
  if (IsEnd(size)) {
    done_ = true;
    co_return unexpected(Eof());
  }
  if (auto r = co_await ReadChunk(size, mb); !r) co_return unexpected(std::move(r.error()));

  // Then whatever is already here, without waiting.
  const auto size_bytes = static_cast<std::int32_t>(size_parser_->SizeBytes());
  for (int i = 1; i < kMaxChunksPerRead; ++i) {
    if (!pending_) {
      if (reader_->BufferedBytes() < size_bytes) break;
      auto s = co_await ReadSize();
      if (!s) {
        buf::ReleaseMulti(mb);
        co_return unexpected(std::move(s.error()));
      }
      if (IsEnd(*s)) {
        done_ = true;  // the data goes out now, the end on the next call
        break;
      }
      pending_ = *s;
    }
    if (static_cast<std::size_t>(reader_->BufferedBytes()) < pending_->size) break;
    const ChunkSize next = *pending_;
    pending_.reset();
    if (auto r = co_await ReadChunk(next, mb); !r) {
      buf::ReleaseMulti(mb);
      co_return unexpected(std::move(r.error()));
    }
  }
  co_return mb;
}

}  // namespace zerran::common::crypto
