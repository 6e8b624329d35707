/*
 * Turns the security type and option bits of a request into a stack of body readers or writers. A
 * size codec is chosen first, then an authenticator, and the two are combined over the underlying
 * stream. The writer and reader factories take the same branches, so both ends build matching
 * stacks as long as they hold the same header and keys; a change to one needs the same change in
 * the other. Cipher failures and unknown security types come back as errors before any body data
 * moves.
 */
#include "zerran-core/proxy/vmess/encoding/body.h"

#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/crypto/authentication_reader.h"
#include "zerran-core/common/crypto/authentication_writer.h"
#include "zerran-core/common/crypto/chunk_stream.h"
#include "zerran-core/common/crypto/cryption.h"
#include "zerran-core/proxy/vmess/aead/kdf.h"
#include "zerran-core/proxy/vmess/encoding/chacha_key.h"
#include "zerran-core/proxy/vmess/encoding/chunk_nonce.h"
#include "zerran-core/proxy/vmess/encoding/errors.h"
#include "zerran-core/proxy/vmess/encoding/shake_size.h"

namespace zerran::proxy::vmess::encoding {
namespace {

namespace buf = common::buf;
namespace crypto = common::crypto;
namespace protocol = common::protocol;
using protocol::RequestOption;

// The size codec, padding source and authenticator one direction uses.
struct Codec {
  std::shared_ptr<crypto::ChunkSizeEncoder> encoder;
  std::shared_ptr<crypto::ChunkSizeDecoder> decoder;
  // Stays null when no padding is used.
  std::shared_ptr<crypto::PaddingLengthGenerator> padding;
};

// Stores one parser in both roles, so encoder and decoder share its state. Each body uses only one
// of the two: the writer takes the encoder, the reader the decoder.
template <typename T>
void Set(Codec& c, std::shared_ptr<T> parser) {
  c.encoder = parser;
  c.decoder = parser;
}

// Picks the size format from the options: masked sizes seeded with this direction's IV, or plain
// ones.
Codec SizeCodec(const protocol::RequestHeader& header, const BodyKeys& self) {
  Codec c;
  if (header.option.Has(RequestOption::ChunkMasking)) {
    auto shake = std::make_shared<ShakeSizeParser>(self.iv);
    Set(c, shake);
    // Padding lengths come from the same object as the size masks, not from a second one with the
    // same IV. Without ChunkMasking the GlobalPadding bit has no effect here.
    if (header.option.Has(RequestOption::GlobalPadding)) c.padding = shake;
  } else {
    Set(c, std::make_shared<crypto::PlainChunkSizeParser>());
  }
  return c;
}

// The body key has 16 bytes. AES-128-GCM takes it as it is, while ChaCha20-Poly1305 needs it
// widened to 32. Any type other than CHACHA20_POLY1305 ends up with AES, so callers check IsAEAD
// first.
Result<crypto::AeadCipher> NewCipher(protocol::SecurityType security, std::span<const std::uint8_t> key) {
  if (security == protocol::SecurityType::CHACHA20_POLY1305) {
    const auto wide = GenerateChacha20Poly1305Key(key);
    return crypto::AeadCipher::New(crypto::AeadKind::ChaCha20Poly1305, wide);
  }
  return crypto::AeadCipher::New(crypto::AeadKind::Aes128Gcm, key);
}

// Each authenticator gets its own nonce generator, counting from 0. The chunks must therefore be
// opened in the order in which they were sealed.
Result<std::unique_ptr<crypto::Authenticator>> NewAEAD(protocol::SecurityType security, const BodyKeys& keys) {
  auto cipher = NewCipher(security, keys.key);
  if (!cipher) return unexpected(std::move(cipher.error()));
  return std::make_unique<crypto::AEADAuthenticator>(std::move(*cipher),
                                                     GenerateChunkNonce(keys.iv, crypto::AeadCipher::kNonceSize));
}

// The authenticated-length codec: its own cipher under a key derived from the request body key,
// and its own nonce counter over the request body IV, whichever direction this is.
Result<void> UseAuthenticatedLength(Codec& c, protocol::SecurityType security, const BodyKeys& request) {
  // The separate key keeps size fields and chunk data apart: for the request body both use the
  // same IV and start counting at 0, so under one key their nonces would repeat.
  const auto key = aead::KDF16(request.key, {aead::Label("auth_len")});
  auto auth = NewAEAD(security, BodyKeys{key, request.iv});
  if (!auth) return unexpected(std::move(auth.error()));
  // Replaces only the size encoder and decoder. A padding source chosen by SizeCodec stays in
  // place and still sets the padding lengths.
  Set(c, std::make_shared<crypto::AEADSizeParser>(std::move(*auth)));
  return {};
}

bool IsAEAD(protocol::SecurityType s) {
  return s == protocol::SecurityType::AES128_GCM || s == protocol::SecurityType::CHACHA20_POLY1305;
}

Error UnknownSecurity() { return NewError("Unknown security type.").AtError(); }

Result<crypto::AesCfbStream> NewCfb(const BodyKeys& keys, crypto::Direction d) {
  return crypto::AesCfbStream::New(keys.key, keys.iv, d);
}

}  // namespace

// Stacks the writer for one body. The AEAD types are chunked whether or not ChunkStream is set;
// for NONE and LEGACY that bit decides.
Result<std::shared_ptr<buf::Writer>> NewBodyWriter(const protocol::RequestHeader& header, BodyDirection direction,
                                                   const BodyKeys& self, const BodyKeys& request,
                                                   std::shared_ptr<buf::Writer> writer) {
  const auto transfer = protocol::TransferTypeOf(header.command);
  const bool chunk_stream = header.option.Has(RequestOption::ChunkStream);
  Codec codec = SizeCodec(header, self);

  if (IsAEAD(header.security)) {
    auto auth = NewAEAD(header.security, self);
    if (!auth) return unexpected(std::move(auth.error()));
    // Has to come after SizeCodec, since it overrides the size codec chosen there.
    if (header.option.Has(RequestOption::AuthenticatedLength)) {
      if (auto r = UseAuthenticatedLength(codec, header.security, request); !r) return unexpected(std::move(r.error()));
    }
    return std::make_shared<crypto::AuthenticationWriter>(std::move(*auth), codec.encoder, std::move(writer), transfer,
                                                          codec.padding);
  }
  switch (header.security) {
    case protocol::SecurityType::NONE:
      // With neither cipher nor chunks there is nothing to add, so the caller gets its own writer
      // back.
      if (!chunk_stream) return writer;
      // Packets go through AuthenticationWriter even without a cipher, because it takes the
      // transfer type and the padding source; ChunkStreamWriter is given neither.
      if (transfer == protocol::TransferType::Packet) {
        return std::make_shared<crypto::AuthenticationWriter>(std::make_unique<crypto::NoOpAuthenticator>(),
                                                              codec.encoder, std::move(writer), transfer, codec.padding);
      }
      return std::make_shared<crypto::ChunkStreamWriter>(codec.encoder, std::move(writer));
    case protocol::SecurityType::LEGACY: {
      if (direction == BodyDirection::Request) {
        auto cfb = NewCfb(self, crypto::Direction::Encrypt);
        if (!cfb) return unexpected(std::move(cfb.error()));
        // The CFB layer goes beneath the chunk layer built below, so sizes, checksums and data are
        // all encrypted as one stream.
        writer = std::make_shared<crypto::CryptionWriter>(std::move(*cfb), std::move(writer));
      }
      if (!chunk_stream) return writer;
      return std::make_shared<crypto::AuthenticationWriter>(std::make_unique<crypto::FnvAuthenticator>(),
                                                            codec.encoder, std::move(writer), transfer, codec.padding);
    }
    // Types other than the four handled here are refused instead of being sent in plain form.
    default:
      return unexpected(UnknownSecurity());
  }
}

// The mirror of NewBodyWriter: each branch must undo what the same branch there applies.
Result<std::shared_ptr<buf::Reader>> NewBodyReader(const protocol::RequestHeader& header, BodyDirection direction,
                                                   const BodyKeys& self, const BodyKeys& request,
                                                   std::shared_ptr<buf::ByteReader> reader) {
  const auto transfer = protocol::TransferTypeOf(header.command);
  const bool chunk_stream = header.option.Has(RequestOption::ChunkStream);
  Codec codec = SizeCodec(header, self);

  if (IsAEAD(header.security)) {
    auto auth = NewAEAD(header.security, self);
    if (!auth) return unexpected(std::move(auth.error()));
    if (header.option.Has(RequestOption::AuthenticatedLength)) {
      if (auto r = UseAuthenticatedLength(codec, header.security, request); !r) return unexpected(std::move(r.error()));
    }
    // Takes no transfer type, unlike the writer; that value only steers the NONE branch below.
    return std::make_shared<crypto::AuthenticationReader>(std::move(*auth), codec.decoder, std::move(reader),
                                                          codec.padding);
  }
  switch (header.security) {
    case protocol::SecurityType::NONE:
      // The byte source only needs adapting to the Reader interface here, so the data runs until
      // the source ends.
      if (!chunk_stream) return buf::NewReader(std::move(reader));
      if (transfer == protocol::TransferType::Packet) {
        return std::make_shared<crypto::AuthenticationReader>(std::make_unique<crypto::NoOpAuthenticator>(),
                                                              codec.decoder, std::move(reader), codec.padding);
      }
      return std::make_shared<crypto::ChunkStreamReader>(codec.decoder, std::move(reader));
    case protocol::SecurityType::LEGACY: {
      if (direction == BodyDirection::Request) {
        auto cfb = NewCfb(self, crypto::Direction::Decrypt);
        if (!cfb) return unexpected(std::move(cfb.error()));
        // Decryption sits under the chunk parser, which thus sees plain sizes and FNV checksums.
        reader = std::make_shared<crypto::CryptionReader>(std::move(*cfb), std::move(reader));
      }
      if (!chunk_stream) return buf::NewReader(std::move(reader));
      return std::make_shared<crypto::AuthenticationReader>(std::make_unique<crypto::FnvAuthenticator>(),
                                                            codec.decoder, std::move(reader), codec.padding);
    }
    default:
      return unexpected(UnknownSecurity());
  }
}

}  // namespace zerran::proxy::vmess::encoding
