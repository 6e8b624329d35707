/*
 * Runs the client side of a session: it writes the request header, wraps the request body, then
 * reads the response header and body. The constructor fixes the random request key, IV and check
 * byte; the header carries them to the server, and the response keys are derived from them.
 * Headers come in an AEAD and a legacy form, chosen once per session. Reading a response header
 * also sets response_reader_, which a LEGACY response body needs, so DecodeResponseHeader has to
 * finish before DecodeResponseBody.
 */
#include "zerran-core/proxy/vmess/encoding/client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zerran-core/common/crypto/aead.h"
#include "zerran-core/common/crypto/checksum.h"
#include "zerran-core/common/crypto/cryption.h"
#include "zerran-core/common/crypto/hash.h"
#include "zerran-core/common/crypto/read_full.h"
#include "zerran-core/common/dice/dice.h"
#include "zerran-core/common/protocol/time.h"
#include "zerran-core/proxy/vmess/account.h"
#include "zerran-core/proxy/vmess/aead/encrypt.h"
#include "zerran-core/proxy/vmess/aead/kdf.h"
#include "zerran-core/proxy/vmess/encoding/address.h"
#include "zerran-core/proxy/vmess/encoding/body.h"
#include "zerran-core/proxy/vmess/encoding/commands.h"
#include "zerran-core/proxy/vmess/encoding/errors.h"
#include "zerran-core/proxy/vmess/encoding/header_crypto.h"

namespace zerran::proxy::vmess::encoding {

namespace buf = common::buf;
using common::crypto::ReadFull;
namespace protocol = common::protocol;
using protocol::RequestCommand;

ClientSession::ClientSession(bool is_aead, protocol::IDHash id_hash, std::uint64_t behavior_seed)
    : is_aead_(is_aead), id_hash_(id_hash) {
  // One draw covers the 16-byte key, the 16-byte IV and the single byte that the response must
  // echo.
  std::array<std::uint8_t, 33> random;
  common::dice::FillSecure(random);
  std::copy_n(random.begin(), 16, request_body_key_.begin());
  std::copy_n(random.begin() + 16, 16, request_body_iv_.begin());
  response_header_ = random[32];
  // Derived from the request keys, so the server can compute the same pair once it has read the
  // header.
  const ResponseKeys keys = DeriveResponseKeys(is_aead, request_body_key_, request_body_iv_);
  response_body_key_ = keys.key;
  response_body_iv_ = keys.iv;
  read_drainer_ = NewBehaviorSeedLimitedDrainer(behavior_seed);
}

// Lays out the plain header: version, IV, key, check byte, options, padding and security in one
// byte, a zero, the command, the address, the padding and a checksum. The padding count has only
// the upper four bits, so it must be 0 to 15; padding 5 with security 3 gives 0x53.
Result<buf::Buffer> ClientSession::BuildRequestHeader(const protocol::RequestHeader& header, int padding) const {
  buf::Buffer b = buf::Buffer::New();
  (void)b.WriteByte(header.version);
  b.Write(request_body_iv_);
  b.Write(request_body_key_);
  (void)b.WriteByte(response_header_);
  (void)b.WriteByte(header.option.bits);
  (void)b.WriteByte(static_cast<std::uint8_t>(padding << 4 | (static_cast<int>(header.security) & 0x0f)));
  (void)b.WriteByte(0);
  (void)b.WriteByte(static_cast<std::uint8_t>(header.command));
  // A Mux request carries no address, so the padding follows the command directly.
  if (header.command != RequestCommand::Mux) {
    if (auto r = VMessAddressParser().WriteAddressPort(b, header.address, header.port); !r) {
      return unexpected(NewError("failed to writer address and port").Base(std::move(r.error())));
    }
  }
  if (padding > 0) common::dice::FillSecure(b.Extend(padding));
  // The checksum covers everything written so far, padding included, so it must be taken before
  // the buffer grows by its four bytes.
  const std::uint32_t sum = common::crypto::Fnv1a32(b.Bytes());
  const auto tail = b.Extend(4);
  // Stored with the highest byte first: 0x01020304 becomes 01 02 03 04.
  for (int i = 0; i < 4; ++i) tail[i] = static_cast<std::uint8_t>(sum >> (24 - 8 * i));
  return b;
}

buf::Task<Result<void>> ClientSession::EncodeRequestHeader(const protocol::RequestHeader& header, buf::Writer& writer) {
  const auto* account = dynamic_cast<const MemoryAccount*>(header.user.account.get());
  // The cast also gives null when the user has no account or one of another kind.
  if (account == nullptr) co_return unexpected(NewError("the user has no VMess account"));

  auto plain = BuildRequestHeader(header, common::dice::Roll(16));
  if (!plain) co_return unexpected(std::move(plain.error()));

  // Header bytes are collected here first, so that they leave in a single write.
  buf::MultiBuffer mb;
  if (is_aead_) {
    const auto sealed = aead::SealVMessAEADHeader(account->id.CmdKey(), plain->Bytes());
    buf::MergeBytes(mb, sealed);
  } else {
    // The same timestamp feeds both the authentication hash and the CFB stream, so it is drawn
    // only once.
    const protocol::Timestamp ts = protocol::NewTimestampGenerator(protocol::NowTime(), 30)();
    const auto ts_bytes = TimestampBytes(ts);
    const auto auth = id_hash_(account->AnyValidID().Bytes(), ts_bytes);
    auto cfb = NewLegacyHeaderStream(account->id.CmdKey(), ts, common::crypto::Direction::Encrypt);
    // Encrypts the buffer in place, which is why the merge below reads the same bytes. The hash
    // before it stays in clear.
    cfb.Apply(plain->Bytes());
    buf::MergeBytes(mb, auth);
    buf::MergeBytes(mb, plain->Bytes());
  }
  co_return co_await writer.WriteMultiBuffer(std::move(mb));
}

Result<std::shared_ptr<buf::Writer>> ClientSession::EncodeRequestBody(const protocol::RequestHeader& header,
                                                                      std::shared_ptr<buf::Writer> writer) const {
  // For the request body the direction's own keys and the request keys are the same pair.
  const BodyKeys request{request_body_key_, request_body_iv_};
  return NewBodyWriter(header, BodyDirection::Request, request, request, std::move(writer));
}

Result<std::shared_ptr<buf::Reader>> ClientSession::DecodeResponseBody(const protocol::RequestHeader& header,
                                                                       std::shared_ptr<buf::ByteReader> reader) const {
  // The CFB reader set up with the response header takes the place of the one passed in, because
  // NewBodyReader adds no cipher to a legacy response.
  if (header.security == ::zerran::core::common::protocol::LEGACY) {
    if (!response_reader_) return unexpected(NewError("the response header has not been read"));
    reader = response_reader_;
  }
  // The response keys protect the data; the request keys go along for the authenticated-length
  // form.
  return NewBodyReader(header, BodyDirection::Response, BodyKeys{response_body_key_, response_body_iv_},
                       BodyKeys{request_body_key_, request_body_iv_}, std::move(reader));
}

// Reads the check byte, option, command id and command length, then the command. With an expected
// byte of 0x7a, the bytes 7a 01 00 05 give option 1 and no command, since a command id of 0 leaves
// the length unused.
Result<protocol::ResponseHeader> ParseResponseHeader(std::span<const std::uint8_t> bytes, std::uint8_t expected_byte) {
  if (bytes.size() < 4) return unexpected(NewError("failed to read response header").AtWarning());
  // A different byte means that the response does not belong to this session's request.
  if (bytes[0] != expected_byte) {
    return unexpected(NewError("unexpected response header. Expecting ", static_cast<int>(expected_byte),
                               " but actually ", static_cast<int>(bytes[0])));
  }
  protocol::ResponseHeader out;
  out.option = bytes[1];
  const std::uint8_t command_id = bytes[2];
  const std::size_t command_length = bytes[3];
  if (command_id != 0) {
    // Compares against what is left after the four fixed bytes, so that subspan stays within the
    // input.
    if (bytes.size() - 4 < command_length) return unexpected(NewError("failed to read response command"));
    // A command that does not decode is dropped: the connection itself is fine.
    if (auto cmd = UnmarshalCommand(command_id, bytes.subspan(4, command_length))) out.command = std::move(*cmd);
  }
  return out;
}

// Each call starts a new stream from the response key and IV, so a running stream must be
// continued through response_reader_ and not created again.
std::shared_ptr<buf::ByteReader> ClientSession::NewResponseCfbReader(std::shared_ptr<buf::ByteReader> reader) const {
  auto cfb = NewBodyCfbStream(response_body_key_, response_body_iv_, common::crypto::Direction::Decrypt);
  return std::make_shared<common::crypto::CryptionReader>(std::move(cfb), std::move(reader));
}

buf::Task<Result<protocol::ResponseHeader>> ClientSession::DecodeResponseHeader(
    std::shared_ptr<buf::ByteReader> reader) {
  if (is_aead_) co_return co_await DecodeAEADResponse(std::move(reader));
  co_return co_await DecodeLegacyResponse(std::move(reader));
}

// Reads the sealed length, then as many payload bytes as it announces. A failed read or a failed
// tag check passes its error through WithError with the drainer; a header that opens but does not
// parse returns its error directly.
buf::Task<Result<protocol::ResponseHeader>> ClientSession::DecodeAEADResponse(std::shared_ptr<buf::ByteReader> reader) {
  std::array<std::uint8_t, aead::kSealedLengthSize> sealed_length;
  std::size_t got = 0;
  auto r = co_await ReadFull(*reader, sealed_length, got);
  // Reported before the result is checked, so the drainer's count includes the bytes of a read
  // that stopped early.
  read_drainer_->AcknowledgeReceive(got);
  if (!r) {
    auto err = NewError("Unable to Read Header Len").Base(std::move(r.error()));
    co_return unexpected(co_await WithError(*read_drainer_, *reader, std::move(err)));
  }
  auto length = OpenResponseLength(response_body_key_, response_body_iv_, sealed_length);
  if (!length) {
    auto err = NewError("Failed To Decrypt Length").Base(std::move(length.error()));
    co_return unexpected(co_await WithError(*read_drainer_, *reader, std::move(err)));
  }

  // The length counts plain bytes, so the tag is added: a length of 4 means reading 20 bytes.
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(*length) + aead::kAEADOverhead);
  got = 0;
  r = co_await ReadFull(*reader, payload, got);
  read_drainer_->AcknowledgeReceive(got);
  if (!r) {
    auto err = NewError("Unable to Read Header Data").Base(std::move(r.error()));
    co_return unexpected(co_await WithError(*read_drainer_, *reader, std::move(err)));
  }
  auto opened = OpenResponsePayload(response_body_key_, response_body_iv_, payload);
  if (!opened) {
    auto err = NewError("Failed To Decrypt Payload").Base(std::move(opened.error()));
    co_return unexpected(co_await WithError(*read_drainer_, *reader, std::move(err)));
  }

  auto header = ParseResponseHeader(*opened, response_header_);
  if (!header) co_return unexpected(std::move(header.error()));
  // The header was read from the raw source, so this CFB stream begins at the first body byte. It
  // is set up for each security type, though only LEGACY bodies read through it.
  response_reader_ = NewResponseCfbReader(std::move(reader));
  co_return std::move(*header);
}

buf::Task<Result<protocol::ResponseHeader>> ClientSession::DecodeLegacyResponse(
    std::shared_ptr<buf::ByteReader> reader) {
  // The whole response, header included, is one CFB stream.
  response_reader_ = NewResponseCfbReader(std::move(reader));
  // Only the four fixed bytes are read at first, as the command length is not known before that.
  std::vector<std::uint8_t> bytes(4);
  std::size_t got = 0;
  if (auto r = co_await ReadFull(*response_reader_, bytes, got); !r) {
    co_return unexpected(NewError("failed to read response header").AtWarning().Base(std::move(r.error())));
  }
  // The command is read only if the check byte fits. Otherwise the length byte means nothing, and
  // waiting for that many bytes could stall; the parser below reports the mismatch.
  if (bytes[0] == response_header_ && bytes[2] != 0) {
    // Grows to at most 4 + 255 = 259 bytes and keeps the first four for the parser.
    bytes.resize(4 + bytes[3]);
    if (auto r = co_await ReadFull(*response_reader_, std::span(bytes).subspan(4), got); !r) {
      co_return unexpected(NewError("failed to read response command").Base(std::move(r.error())));
    }
  }
  co_return ParseResponseHeader(bytes, response_header_);
}

}  // namespace zerran::proxy::vmess::encoding
