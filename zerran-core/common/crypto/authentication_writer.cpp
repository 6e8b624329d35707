/*
 * Turns outgoing Buffers into sealed chunks and hands them to the next writer. WriteMultiBuffer
 * picks one of three paths: an end chunk for a list without content, one chunk per Buffer for
 * packets, or even cuts of at most MaxPayload bytes for a stream. All of them go through Seal,
 * which builds a chunk inside a single Buffer and advances the padding, size and authenticator
 * state, so chunks must reach the peer in the order they were sealed.
 */
#include "zerran-core/common/crypto/authentication_writer.h"

#include <cstring>

#include "zerran-core/common/crypto/errors.h"
#include "zerran-core/common/dice/dice.h"

namespace zerran::common::crypto {
namespace {

// Padding needs no secrecy; it travels in the clear.
void FillPadding(std::span<std::uint8_t> out) {
  // Eight bytes per roll, the last roll cut to fit: 20 bytes take 8, 8 and 4.
  while (!out.empty()) {
    const std::uint64_t r = dice::RollUint64();
    const std::size_t n = out.size() < 8 ? out.size() : 8;
    std::memcpy(out.data(), &r, n);
    out = out.subspan(n);
  }
}

}  // namespace

AuthenticationWriter::AuthenticationWriter(std::unique_ptr<Authenticator> auth,
                                           std::shared_ptr<ChunkSizeEncoder> size_parser,
                                           std::shared_ptr<buf::Writer> writer, protocol::TransferType transfer_type,
                                           std::shared_ptr<PaddingLengthGenerator> padding)
    : auth_(std::move(auth)),
      size_parser_(std::move(size_parser)),
      writer_(std::move(writer)),
      transfer_type_(transfer_type),
      padding_(std::move(padding)) {}

std::int32_t AuthenticationWriter::MaxPayload() const {
  const auto max_padding = padding_ ? static_cast<std::int32_t>(padding_->MaxPaddingLen()) : 0;
  // Reserves room for the largest padding, not the one drawn later, so a stream chunk fits
  // whatever Seal draws. With a Buffer of 8192 bytes, a 2-byte size field, 16 of overhead and
  // padding up to 64, this gives 8110.
  return buf::Size - static_cast<std::int32_t>(size_parser_->SizeBytes() + auth_->Overhead()) - max_padding;
}

Result<buf::Buffer> AuthenticationWriter::Seal(buf::MultiBuffer& mb, std::int32_t n) {
  // Drawn before the size is encoded, the order in which AuthenticationReader draws it; swapping
  // the two would break generators that share state.
  const auto padding = padding_ ? static_cast<std::int32_t>(padding_->NextPaddingLen()) : 0;
  const auto size_bytes = static_cast<std::int32_t>(size_parser_->SizeBytes());
  const auto encrypted = n + static_cast<std::int32_t>(auth_->Overhead());
  const auto total = size_bytes + encrypted + padding;
  if (total > buf::Size) return unexpected(NewError("size too large: ", total));

  buf::Buffer b = buf::Buffer::New();
  auto size_field = b.Extend(size_bytes);
  // The size counts payload, overhead and padding but not the field itself: 100 + 16 + 10 is sent
  // as 126.
  if (auto encoded = size_parser_->Encode(static_cast<std::uint16_t>(encrypted + padding), size_field); !encoded) {
    return unexpected(std::move(encoded.error()));
  }
  auto sealed = b.Extend(encrypted);
  // The payload is copied straight into its place and sealed there.
  buf::SplitBytes(mb, sealed.first(static_cast<std::size_t>(n)));
  if (auto r = auth_->Seal(sealed.first(static_cast<std::size_t>(n)), sealed); !r) return unexpected(std::move(r.error()));
  if (padding > 0) FillPadding(b.Extend(padding));
  return b;
}

buf::Task<Result<void>> AuthenticationWriter::WriteMultiBuffer(buf::MultiBuffer mb) {
  buf::MultiBuffer out;
  if (buf::IsEmpty(mb)) {
    buf::ReleaseMulti(mb);
    // With no payload the size equals overhead plus padding, which is how the reader recognises
    // the end.
    auto end = Seal(mb, 0);
    if (!end) co_return unexpected(std::move(end.error()));
    out.push_back(std::move(*end));
    co_return co_await writer_->WriteMultiBuffer(std::move(out));
  }

  if (transfer_type_ == protocol::TransferType::Packet) {
    out.reserve(mb.size());
    for (auto& b : mb) {
      // An empty Buffer would be sealed into an end chunk and make the reader stop early.
      if (b.IsEmpty()) continue;
      buf::MultiBuffer one;
      const auto n = b.Len();
      one.push_back(std::move(b));
      // A datagram that cannot be sealed (too large) is dropped; the rest still go.
      if (auto chunk = Seal(one, n)) out.push_back(std::move(*chunk));
    }
    buf::ReleaseMulti(mb);
    if (out.empty()) co_return Result<void>{};
    co_return co_await writer_->WriteMultiBuffer(std::move(out));
  }

  const std::int32_t max_payload = MaxPayload();
  auto remaining = buf::Len(mb);
  // Rounded up by one for the remainder: 20000 bytes at 8110 each need 3 chunks.
  out.reserve(static_cast<std::size_t>(remaining / max_payload + 1));
  while (remaining > 0) {
    const std::int32_t n = remaining < max_payload ? remaining : max_payload;
    auto chunk = Seal(mb, n);
    // Nothing has been written yet, so a failure here discards the chunks already sealed as well.
    if (!chunk) {
      buf::ReleaseMulti(mb);
      buf::ReleaseMulti(out);
      co_return unexpected(std::move(chunk.error()));
    }
    out.push_back(std::move(*chunk));
    remaining -= n;
  }
  buf::ReleaseMulti(mb);
  co_return co_await writer_->WriteMultiBuffer(std::move(out));
}

}  // namespace zerran::common::crypto
