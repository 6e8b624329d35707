/*
 * Implements the chunk authenticators: one over an AEAD cipher, one with a plain checksum and one
 * that only copies. The AEAD one takes a fresh nonce, and additional data if it has a generator,
 * on each Seal and Open. Both ends must therefore handle the same chunks in the same order, as no
 * nonce is sent along.
 */
#include "zerran-core/common/crypto/authenticator.h"

#include <cstring>

#include "zerran-core/common/crypto/checksum.h"
#include "zerran-core/common/crypto/errors.h"

namespace zerran::common::crypto {

Result<std::span<const std::uint8_t>> AEADAuthenticator::NextNonce() {
  auto nonce = nonce_->Next();
  // The cipher takes only the nonce's pointer and reads a fixed length from it, so a wrong size
  // has to be stopped here.
  if (nonce.size() != aead_.NonceSize()) return unexpected(NewError("invalid AEAD nonce size: ", nonce.size()));
  return nonce;
}

Result<void> AEADAuthenticator::Seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  auto nonce = NextNonce();
  if (!nonce) return unexpected(std::move(nonce.error()));
  const auto ad = additional_data_ ? additional_data_->Next() : std::span<const std::uint8_t>{};
  aead_.Seal(*nonce, ad, plaintext, out);
  return {};
}

Result<void> AEADAuthenticator::Open(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
  auto nonce = NextNonce();
  if (!nonce) return unexpected(std::move(nonce.error()));
  const auto ad = additional_data_ ? additional_data_->Next() : std::span<const std::uint8_t>{};
  return aead_.Open(*nonce, ad, sealed, out);
}

Result<void> FnvAuthenticator::Seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  // Hashed before the move, since in place the shift by 4 bytes overwrites the payload. The
  // overlap is also why this is memmove.
  const std::uint32_t h = Fnv1a32(plaintext);
  if (!plaintext.empty()) std::memmove(out.data() + 4, plaintext.data(), plaintext.size());
  // Most significant byte first: 0x01020304 is stored as 01 02 03 04, the order Open reads back.
  out[0] = static_cast<std::uint8_t>(h >> 24);
  out[1] = static_cast<std::uint8_t>(h >> 16);
  out[2] = static_cast<std::uint8_t>(h >> 8);
  out[3] = static_cast<std::uint8_t>(h);
  return {};
}

Result<void> FnvAuthenticator::Open(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
  if (sealed.size() < 4) return unexpected(NewError("invalid authentication"));
  const std::uint32_t want = static_cast<std::uint32_t>(sealed[0]) << 24 | static_cast<std::uint32_t>(sealed[1]) << 16 |
                             static_cast<std::uint32_t>(sealed[2]) << 8 | sealed[3];
  const auto payload = sealed.subspan(4);
  // Checked before anything is copied, so a mismatch leaves out untouched.
  if (Fnv1a32(payload) != want) return unexpected(NewError("invalid authentication"));
  if (!payload.empty()) std::memmove(out.data(), payload.data(), payload.size());
  return {};
}

Result<void> NoOpAuthenticator::Seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  // In place there is nothing to move.
  if (!plaintext.empty() && out.data() != plaintext.data()) std::memmove(out.data(), plaintext.data(), plaintext.size());
  return {};
}

Result<void> NoOpAuthenticator::Open(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
  if (!sealed.empty() && out.data() != sealed.data()) std::memmove(out.data(), sealed.data(), sealed.size());
  return {};
}

}  // namespace zerran::common::crypto
