/*
 * Frames a byte stream as sized pieces and takes the frames apart again. The writer cuts its
 * input, puts a size field before each piece and sends the whole list on at once. The reader keeps
 * the bytes still owed in left_ between calls, and reads a new size field only when that reaches
 * zero. Once done_ is set, later calls report the end without touching the source.
 */
#include "zerran-core/common/crypto/chunk_stream.h"

#include "zerran-core/common/crypto/read_full.h"

namespace zerran::common::crypto {

buf::Task<Result<void>> ChunkStreamWriter::WriteMultiBuffer(buf::MultiBuffer mb) {
  const auto size_bytes = static_cast<std::int32_t>(size_encoder_->SizeBytes());
  buf::MultiBuffer out;
  auto header = [&](std::int32_t n) -> Result<void> {
    buf::Buffer b = buf::Buffer::New();
    auto field = b.Extend(size_bytes);
    // The cast loses nothing, since n is 0 or the length of a piece cut to at most 8192.
    if (auto r = size_encoder_->Encode(static_cast<std::uint16_t>(n), field); !r) return r;
    out.push_back(std::move(b));
    return {};
  };
  if (buf::IsEmpty(mb)) {
    buf::ReleaseMulti(mb);
    if (auto r = header(0); !r) co_return r;
    co_return co_await writer_->WriteMultiBuffer(std::move(out));
  }
  while (!buf::IsEmpty(mb)) {
    buf::MultiBuffer piece = buf::SplitSize(mb, kMaxChunkStreamPiece);
    const auto n = buf::Len(piece);
    // A header for zero bytes would read as the end of the stream.
    if (n == 0) continue;  // empty Buffers at the front
    // Nothing has reached the writer yet, so a failed header drops the whole list, finished pieces
    // included.
    if (auto r = header(n); !r) {
      buf::ReleaseMulti(mb);
      buf::ReleaseMulti(piece);
      buf::ReleaseMulti(out);
      co_return r;
    }
    buf::MergeMulti(out, piece);
  }
  buf::ReleaseMulti(mb);
  co_return co_await writer_->WriteMultiBuffer(std::move(out));
}

ChunkStreamReader::ChunkStreamReader(std::shared_ptr<ChunkSizeDecoder> size_decoder,
                                     std::shared_ptr<buf::ByteReader> reader, std::uint32_t max_chunks)
    : size_decoder_(std::move(size_decoder)), reader_(AsBufferedReader(std::move(reader))), max_chunks_(max_chunks) {}

buf::Task<Result<buf::MultiBuffer>> ChunkStreamReader::ReadMultiBuffer() {
  if (done_) co_return unexpected(errors::Sentinel(errors::Errc::eof));
  if (left_ == 0) {
    // Checked only between pieces, so the last one allowed is still served to its end.
    if (max_chunks_ > 0 && chunks_ >= max_chunks_) {
      done_ = true;
      co_return unexpected(errors::Sentinel(errors::Errc::eof));
    }
    std::uint8_t field[kMaxSizeBytes];
    const auto size_bytes = size_decoder_->SizeBytes();
    if (auto r = co_await ReadFull(*reader_, std::span(field, size_bytes)); !r) co_return unexpected(std::move(r.error()));
    auto size = size_decoder_->Decode(std::span(field, size_bytes));
    if (!size) co_return unexpected(std::move(size.error()));
    if (*size == 0) {
      done_ = true;
      co_return unexpected(errors::Sentinel(errors::Errc::eof));
    }
    ++chunks_;
    left_ = *size;
  }
  auto mb = co_await reader_->ReadAtMost(static_cast<std::int32_t>(left_));
  if (!mb) {
    // The piece was announced; its bytes not coming is a cut, not a clean end.
    if (errors::Is(mb.error(), errors::Errc::eof)) co_return unexpected(errors::Sentinel(errors::Errc::unexpected_eof));
    co_return unexpected(std::move(mb.error()));
  }
  // If 3000 bytes of a 5000-byte piece arrive, 2000 stay owed and the next call goes straight to
  // the body.
  left_ -= static_cast<std::size_t>(buf::Len(*mb));
  co_return std::move(*mb);
}

}  // namespace zerran::common::crypto
