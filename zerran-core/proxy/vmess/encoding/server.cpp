/*
 * Runs the server half of a VMess handshake and hands out the codecs for the bodies that follow.
 * Decode finds the user from the first 16 bytes, turns the rest of the header into plaintext by
 * one of two routes, and has ParseHeader check it the same way for both. The request key and IV
 * found there yield the response keys, so a successful DecodeRequestHeader must come before either
 * response method. One session holds the state of a single connection.
 */
#include "zerran-core/proxy/vmess/encoding/server.h"

#include <algorithm>
#include <vector>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/common/crypto/checksum.h"
#include "zerran-core/common/crypto/cryption.h"
#include "zerran-core/common/crypto/read_full.h"
#include "zerran-core/proxy/vmess/aead/encrypt.h"
#include "zerran-core/proxy/vmess/encoding/address.h"
#include "zerran-core/proxy/vmess/encoding/body.h"
#include "zerran-core/proxy/vmess/encoding/commands.h"
#include "zerran-core/proxy/vmess/encoding/errors.h"
#include "zerran-core/proxy/vmess/encoding/header_crypto.h"

namespace zerran::proxy::vmess::encoding {

namespace buf = common::buf;
using common::crypto::ReadFull;
namespace errors = common::errors;
namespace protocol = common::protocol;
using SecurityType = protocol::SecurityType;

namespace {

// The opened header of the authenticated form, served as a byte source.
class SpanReader final : public buf::ByteReader {
 public:
  // The span is borrowed, so the opened plaintext must outlive this reader; Decode keeps both in
  // the same scope.
  explicit SpanReader(std::span<const std::uint8_t> data) : data_(data) {}
  buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    // An exhausted span reports end of file rather than a read of zero bytes, so a header shorter
    // than its own fields claim ends in an error.
    if (data_.empty()) co_return unexpected(errors::Sentinel(errors::Errc::eof));
    const std::size_t n = std::min(out.size(), data_.size());
    std::copy_n(data_.begin(), n, out.begin());
    data_ = data_.subspan(n);
    co_return n;
  }

 private:
  std::span<const std::uint8_t> data_;
};

// 1 version + 16 IV + 16 key + 1 response byte + 1 option + 1 padding and security + 1 byte not
// examined + 1 command = 38.
constexpr std::size_t kFixedPart = 38;  // version .. command

bool KnownSecurity(int value) {
  switch (value) {
    case ::zerran::core::common::protocol::LEGACY:
    case ::zerran::core::common::protocol::AES128_GCM:
    case ::zerran::core::common::protocol::CHACHA20_POLY1305:
    case ::zerran::core::common::protocol::NONE: return true;
    default: return false;
  }
}

Error Truncated(Error cause) { return NewError("truncated header").Base(std::move(cause)); }

}  // namespace

// The drainer's seed is read through validator_, not the parameter, which has been moved from by
// then. This relies on validator_ being declared before drainer_ in the class.
ServerSession::ServerSession(std::shared_ptr<UserValidator> validator)
    : validator_(std::move(validator)), drainer_(NewBehaviorSeedLimitedDrainer(validator_->BehaviorSeed())) {}

buf::Task<Result<protocol::RequestHeader>> ServerSession::DecodeRequestHeader(std::shared_ptr<buf::ByteReader> reader) {
  auto header = co_await Decode(std::move(reader));
  if (!header) co_return unexpected(NewError("failed to read request header").Base(std::move(header.error())));
  co_return header;
}

// Everything read goes into b, because the checksum at the end covers all that came before it. The
// request key, IV and response byte are stored in the session before that checksum is verified, so
// they count only when a header is returned.
buf::Task<Result<protocol::RequestHeader>> ServerSession::ParseHeader(buf::ByteReader& plain, buf::Buffer& b) {
  if (auto r = co_await b.ReadFullFrom(plain, kFixedPart); !r) co_return unexpected(Truncated(std::move(r.error())));
  if (b.Byte(0) != 1) co_return unexpected(NewError("invalid protocol version: ", static_cast<int>(b.Byte(0))));

  protocol::RequestHeader header;
  header.version = 1;
  std::copy_n(b.Bytes().begin() + 1, 16, request_body_iv_.begin());
  std::copy_n(b.Bytes().begin() + 17, 16, request_body_key_.begin());
  response_header_ = b.Byte(33);
  header.option.bits = b.Byte(34);
  // The high nibble is the padding length, 0 to 15, and the low nibble the security type: 0x53
  // means 5 padding bytes and type 3.
  const int padding = b.Byte(35) >> 4;
  const int security = b.Byte(35) & 0x0f;
  if (!KnownSecurity(security)) co_return unexpected(NewError("unknown security type: ", security));
  header.security = static_cast<SecurityType>(security);
  const std::uint8_t command = b.Byte(37);
  if (command < 1 || command > 3) co_return unexpected(NewError("unknown command: ", static_cast<int>(command)));
  header.command = static_cast<protocol::RequestCommand>(command);

  if (header.command != protocol::RequestCommand::Mux) {
    auto ap = co_await VMessAddressParser().ReadAddressPort(&b, plain);
    if (!ap) {
      // An address cut off by the end of input is reported like any other short header; other
      // address errors pass through unchanged.
      const bool short_read =
          errors::Is(ap.error(), errors::Errc::eof) || errors::Is(ap.error(), errors::Errc::unexpected_eof);
      co_return unexpected(short_read ? Truncated(std::move(ap.error())) : std::move(ap.error()));
    }
    header.address = std::move(ap->address);
    header.port = ap->port;
  }
  if (padding > 0) {
    if (auto r = co_await b.ReadFullFrom(plain, padding); !r) co_return unexpected(Truncated(std::move(r.error())));
  }
  // Taken before the checksum is read, so that the hash leaves the checksum itself out. A mux
  // header with 5 padding bytes has body_end 43, and its checksum sits at offsets 43 to 46.
  const std::int32_t body_end = b.Len();
  if (auto r = co_await b.ReadFullFrom(plain, 4); !r) co_return unexpected(Truncated(std::move(r.error())));
  const auto all = b.Bytes();
  const std::uint32_t want = common::crypto::Fnv1a32(all.first(static_cast<std::size_t>(body_end)));
  // The checksum is big-endian: bytes 01 02 03 04 make 0x01020304.
  const std::uint32_t got = static_cast<std::uint32_t>(all[body_end]) << 24 |
                            static_cast<std::uint32_t>(all[body_end + 1]) << 16 |
                            static_cast<std::uint32_t>(all[body_end + 2]) << 8 | all[body_end + 3];
  if (want != got) co_return unexpected(NewError("invalid auth"));
  co_return header;
}

buf::Task<Result<protocol::RequestHeader>> ServerSession::Decode(std::shared_ptr<buf::ByteReader> reader) {
  aead::AuthID first;
  std::size_t got = 0;
  if (auto r = co_await ReadFull(*reader, first, got); !r) {
    // Nothing to hide yet: the peer sent less than one block or went away.
    co_return unexpected(std::move(r.error()));
  }
  drainer_->AcknowledgeReceive(got);
  // Set early so that each error exit below leaves it on; only the successful end of this method
  // clears it again.
  should_drain_ = true;

  std::shared_ptr<const ValidatedUser> user;
  protocol::Timestamp legacy_time = 0;
  auto matched = validator_->GetAEAD(first);
  if (matched) {
    user = std::move(*matched);
    is_aead_ = true;
  } else if (!aead::IsInvalidUser(matched.error())) {
    // Only an unknown id goes on to the legacy lookup; any other failure of the match ends the
    // request with its own error.
    co_return unexpected(std::move(matched.error()));
  } else if (auto legacy = validator_->GetLegacy(first)) {
    user = std::move(legacy->user);
    legacy_time = legacy->timestamp;
    is_aead_ = false;
  } else {
    // GetLegacy gives no reason for a miss, so the error of the first lookup is the one reported.
    co_return unexpected(std::move(matched.error()));
  }

  Result<protocol::RequestHeader> header;
  if (is_aead_) {
    const Key16 cmd_key = user->account->id.CmdKey();
    std::array<std::uint8_t, aead::kSealedLengthSize + sizeof(aead::ConnectionNonce)> fixed;
    got = 0;
    auto r = co_await ReadFull(*reader, fixed, got);
    // Counted before the result is checked, so that the bytes of a read that stopped short are
    // charged to the drain budget too.
    drainer_->AcknowledgeReceive(got);
    if (!r) co_return unexpected(Truncated(std::move(r.error())));
    aead::ConnectionNonce nonce;
    std::copy_n(fixed.begin() + aead::kSealedLengthSize, nonce.size(), nonce.begin());
    auto length =
        aead::OpenVMessAEADHeaderLength(cmd_key, first, nonce, std::span(fixed).first(aead::kSealedLengthSize));
    if (!length) co_return unexpected(std::move(length.error()));

    // The opened length is that of the plaintext; the sealed form is longer by the AEAD overhead,
    // which has to be read along with it.
    std::vector<std::uint8_t> sealed(static_cast<std::size_t>(*length) + aead::kAEADOverhead);
    got = 0;
    r = co_await ReadFull(*reader, sealed, got);
    drainer_->AcknowledgeReceive(got);
    if (!r) co_return unexpected(Truncated(std::move(r.error())));
    auto plain = aead::OpenVMessAEADHeaderPayload(cmd_key, first, nonce, sealed);
    if (!plain) co_return unexpected(std::move(plain.error()));

    SpanReader source(*plain);
    buf::Buffer b = buf::Buffer::New();
    // Nothing is acknowledged after this parse: it reads from memory, and the sealed bytes were
    // already counted as they arrived.
    header = co_await ParseHeader(source, b);
  } else {
    auto stream = NewLegacyHeaderStream(user->account->id.CmdKey(), legacy_time, common::crypto::Direction::Decrypt);
    common::crypto::CryptionReader source(std::move(stream), reader);
    buf::Buffer b = buf::Buffer::New();
    header = co_await ParseHeader(source, b);
    // CFB keeps the length unchanged, so the plaintext gathered in b measures what was consumed
    // from the connection. It is counted before the header is checked, hence for failed parses as
    // well.
    drainer_->AcknowledgeReceive(static_cast<std::size_t>(b.Len()));
  }
  if (!header) co_return header;

  // Reached only once ParseHeader has accepted the header, so the response keys never come from an
  // unverified key and IV.
  const ResponseKeys keys = DeriveResponseKeys(is_aead_, request_body_key_, request_body_iv_);
  response_body_key_ = keys.key;
  response_body_iv_ = keys.iv;
  header->user = user->user;
  should_drain_ = false;
  co_return header;
}

Result<std::shared_ptr<buf::Reader>> ServerSession::DecodeRequestBody(const protocol::RequestHeader& header,
                                                                      std::shared_ptr<buf::ByteReader> reader) const {
  // The request direction has just one key pair, so it fills both key arguments; the response
  // direction passes the derived pair and the request pair.
  const BodyKeys request{request_body_key_, request_body_iv_};
  return NewBodyReader(header, BodyDirection::Request, request, request, std::move(reader));
}

Result<std::shared_ptr<buf::Writer>> ServerSession::EncodeResponseBody(const protocol::RequestHeader& header,
                                                                       std::shared_ptr<buf::Writer> writer) const {
  // The writer passed in is replaced here, because legacy bodies must go through the CFB stream
  // that EncodeResponseHeader set up.
  if (header.security == ::zerran::core::common::protocol::LEGACY) {
    if (!response_writer_) return unexpected(NewError("the response header has not been written"));
    writer = response_writer_;
  }
  return NewBodyWriter(header, BodyDirection::Response, BodyKeys{response_body_key_, response_body_iv_},
                       BodyKeys{request_body_key_, request_body_iv_}, std::move(writer));
}

buf::Task<Result<void>> ServerSession::EncodeResponseHeader(const protocol::ResponseHeader& header,
                                                            std::shared_ptr<buf::Writer> writer) {
  std::vector<std::uint8_t> plain = {response_header_, header.option, 0, 0};
  if (header.command) {
    auto cmd = MarshalCommand(*header.command);
    if (!cmd) co_return unexpected(std::move(cmd.error()));
    // The length field is a single byte: a command of 300 bytes would be announced as 44.
    if (cmd->size() > 255) co_return unexpected(NewError("response command too long: ", cmd->size()));
    plain[2] = kCommandSwitchAccount;
    plain[3] = static_cast<std::uint8_t>(cmd->size());
    plain.insert(plain.end(), cmd->begin(), cmd->end());
  }

  auto cfb = std::make_shared<common::crypto::CryptionWriter>(
      NewBodyCfbStream(response_body_key_, response_body_iv_, common::crypto::Direction::Encrypt), writer);
  buf::MultiBuffer mb;
  // The sealed header bypasses the CFB writer, so that stream is still at its start when a
  // legacy-security body begins to use it.
  if (is_aead_) {
    buf::MergeBytes(mb, SealResponseHeader(response_body_key_, response_body_iv_, plain));
    response_writer_ = std::move(cfb);
    co_return co_await writer->WriteMultiBuffer(std::move(mb));
  }
  // The legacy response is one CFB stream from its first byte; the body continues it.
  buf::MergeBytes(mb, plain);
  response_writer_ = cfb;
  co_return co_await cfb->WriteMultiBuffer(std::move(mb));
}

}  // namespace zerran::proxy::vmess::encoding
