/*
 * Sends bodies through the writers that NewBodyWriter selects and takes the wire apart again,
 * either by hand, with separate ciphers and a second mask stream, or with the reader from
 * NewBodyReader. Two fixed key sets stand for the request and response directions, so mixing them
 * up changes the result. Send covers request bodies: it feeds its lists to one writer and hands
 * back what reached the sink. Order matters throughout, because chunk counters and SHAKE masks
 * advance with use, and a test's own parser must draw in the same sequence as the writer.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/crypto/aead.h"
#include "zerran-core/common/crypto/cfb.h"
#include "zerran-core/common/crypto/checksum.h"
#include "zerran-core/common/crypto/chunk_fakes.h"
#include "zerran-core/common/crypto/cryption.h"
#include "zerran-core/proxy/vmess/aead/kdf.h"
#include "zerran-core/proxy/vmess/encoding/body.h"
#include "zerran-core/proxy/vmess/encoding/chacha_key.h"
#include "zerran-core/proxy/vmess/encoding/shake_size.h"

namespace zerran::proxy::vmess::encoding {
namespace {

namespace buf = common::buf;
namespace crypto = common::crypto;
namespace protocol = common::protocol;
using crypto::testing::Bytes;
using crypto::testing::CollectingWriter;
using crypto::testing::Cut;
using crypto::testing::Drain;
using crypto::testing::Pattern;
using crypto::testing::Source;
using crypto::testing::ToMulti;
using protocol::RequestCommand;
using protocol::RequestOption;
using protocol::SecurityType;
using zerran::testing::RunCoro;

// Gives repeatable keys from one seed, with sums cut to a byte. Seed 0x10 yields key 10..1F and an
// IV of 30, 35, 3A up to 7B; for seed 0x80 the IV begins at 0x180, which is stored as 0x80.
BodyKeys Keys(std::uint8_t seed) {
  BodyKeys k;
  for (int i = 0; i < 16; ++i) {
    k.key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed + i);
    k.iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed * 3 + i * 5);
  }
  return k;
}
const BodyKeys kRequest = Keys(0x10);
const BodyKeys kResponse = Keys(0x80);

protocol::RequestHeader Header(SecurityType security, std::uint8_t options, RequestCommand command = RequestCommand::TCP) {
  protocol::RequestHeader h;
  h.security = security;
  h.option.bits = options;
  h.command = command;
  return h;
}

constexpr std::uint8_t kCS = RequestOption::ChunkStream;
constexpr std::uint8_t kMask = RequestOption::ChunkMasking;
constexpr std::uint8_t kPad = RequestOption::GlobalPadding;
constexpr std::uint8_t kAuthLen = RequestOption::AuthenticatedLength;

// Rebuilds the nonce of chunk i: two big-endian counter bytes replace the start of the IV, bytes 2
// to 11 stay, and the last four go unused. For i = 258 it starts 01 02. Past 65536 chunks the
// 16-bit counter would start again.
Bytes Nonce(const BodyKeys& k, std::uint16_t i) {
  Bytes n(k.iv.begin(), k.iv.begin() + 12);
  n[0] = static_cast<std::uint8_t>(i >> 8);
  n[1] = static_cast<std::uint8_t>(i);
  return n;
}

// Reads the first two bytes as a big-endian number and ignores what follows, so a longer span will
// do but not a shorter one: 00 0E gives 14.
std::uint16_t Be16(std::span<const std::uint8_t> b) { return static_cast<std::uint16_t>(b[0] << 8 | b[1]); }

// Sends each list through a fresh body writer; returns the wire and the writer's call count.
struct Sent {
  Bytes wire;
  int writes;
};
// Runs the lists through one writer in turn, so counters and masks carry on from one list to the
// next. If the writer can't be built, the failure is recorded and the result is empty, which
// avoids dereferencing an error.
Sent Send(const protocol::RequestHeader& h, const std::vector<Bytes>& writes, const BodyKeys& self = kRequest) {
  boost::asio::io_context io;
  auto sink = std::make_shared<CollectingWriter>();
  auto writer = NewBodyWriter(h, BodyDirection::Request, self, kRequest, sink);
  EXPECT_TRUE(writer);
  if (!writer) return {};
  for (const auto& w : writes) {
    auto r = RunCoro(io, (*writer)->WriteMultiBuffer(ToMulti(w)));
    EXPECT_TRUE(r && *r);
  }
  return {sink->data, sink->writes};
}

// AES-128-GCM chunks with masked lengths, read apart by hand: a second SHAKE stream over the IV
// predicts each padding and size mask, and each payload must open under nonce [i][IV 2..11].
TEST(BodyWireTest, MaskedChunksOfAStreamWrite) {
  struct Case {
    std::uint8_t options;
    // Plaintext bytes expected in each chunk. A chunk of 2048 less 2 for the size and 16 for the
    // tag leaves 2030; with padding on, 64 more are set aside, which leaves 1966. The last chunk
    // takes the rest: 5000 - 2 * 1966 = 1068.
    std::vector<std::size_t> payloads;
  };
  const Case cases[] = {
      {kCS | kMask | kPad, {1966, 1966, 1068}},  // padding drawn before each size: two draws a chunk
      {kCS | kMask, {2030, 2030, 940}},          // one draw a chunk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.options));
    const auto data = Pattern(5000);
    const auto sent = Send(Header(SecurityType::AES128_GCM, c.options), {data});
    EXPECT_EQ(sent.writes, 1);
    // Starts from the same IV as the writer's mask stream, so its draws match only while they are
    // made in the writer's order.
    ShakeSizeParser twin(kRequest.iv);
    auto cipher = crypto::AeadCipher::New(crypto::AeadKind::Aes128Gcm, kRequest.key);
    ASSERT_TRUE(cipher);
    std::vector<std::size_t> payloads;
    Bytes opened;
    std::size_t at = 0;
    for (std::uint16_t i = 0; at < sent.wire.size(); ++i) {
      // The padding draw must come before the size is decoded. Swapped, each would take the
      // other's part of the stream and the size would come out wrong.
      const std::size_t padding = (c.options & kPad) != 0 ? twin.NextPaddingLen() : 0;
      const std::size_t size = *twin.Decode(std::span(sent.wire).subspan(at, 2));
      ASSERT_LE(at + 2 + size, sent.wire.size());
      // The size counts payload, tag and padding, but not its own two bytes. With a padding of 10,
      // the first chunk of 1966 payload bytes carries 1966 + 16 + 10 = 1992.
      const std::size_t n = size - 16 - padding;
      payloads.push_back(n);
      Bytes plain(n);
      // Opens n + 16 bytes only, since the padding lies behind the tag and is not part of the
      // sealed data.
      ASSERT_TRUE(cipher->Open(Nonce(kRequest, i), {}, std::span(sent.wire).subspan(at + 2, n + 16), plain));
      opened.insert(opened.end(), plain.begin(), plain.end());
      at += 2 + size;
    }
    EXPECT_EQ(payloads, c.payloads);
    EXPECT_EQ(opened, data);
  }
}

// An empty write is not skipped: it seals zero bytes, so the chunk holds a size, a 16-byte tag and
// padding. The reader must report that chunk as EOF with no data.
TEST(BodyWireTest, EmptyWriteSendsTheEndChunk) {
  const auto h = Header(SecurityType::AES128_GCM, kCS | kMask | kPad);
  const auto sent = Send(h, {{}});
  ShakeSizeParser twin(kRequest.iv);
  const std::size_t padding = twin.NextPaddingLen();
  ASSERT_EQ(sent.wire.size(), 2 + 16 + padding);
  EXPECT_EQ(*twin.Decode(std::span(sent.wire).first(2)), 16 + padding);

  boost::asio::io_context io;
  auto reader = NewBodyReader(h, BodyDirection::Request, kRequest, kRequest, Source({sent.wire}));
  ASSERT_TRUE(reader);
  auto got = Drain(io, **reader);
  EXPECT_TRUE(got.data.empty());
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(buf::IsEOF(*got.error));
}

// NONE adds no tag, so a piece is just a size and up to 8192 plain bytes. 10000 bytes become 8192
// + 1808, and the final empty write adds a bare size of zero.
TEST(BodyWireTest, NoneWithChunkStreamCutsPiecesBehindSizes) {
  for (std::uint8_t options : {kCS, static_cast<std::uint8_t>(kCS | kMask)}) {
    SCOPED_TRACE(static_cast<int>(options));
    const auto data = Pattern(10000);
    const auto sent = Send(Header(SecurityType::NONE, options), {data, {}});
    EXPECT_EQ(sent.writes, 2);
    ShakeSizeParser twin(kRequest.iv);
    // In the masked case Decode advances twin, so the three sizes must be asked for once each and
    // in wire order.
    auto size = [&](std::size_t at) -> std::size_t {
      return (options & kMask) != 0 ? *twin.Decode(std::span(sent.wire).subspan(at, 2)) : Be16(std::span(sent.wire).subspan(at));
    };
    ASSERT_EQ(sent.wire.size(), 2u + 8192u + 2u + 1808u + 2u);
    EXPECT_EQ(size(0), 8192u);
    EXPECT_EQ(size(2 + 8192), 1808u);
    EXPECT_EQ(size(2 + 8192 + 2 + 1808), 0u);
    Bytes payload(sent.wire.begin() + 2, sent.wire.begin() + 2 + 8192);
    payload.insert(payload.end(), sent.wire.begin() + 2 + 8192 + 2, sent.wire.end() - 2);
    EXPECT_EQ(payload, data);
  }
}

// A datagram goes out when 2 + n + 16 + padding fits in 2048: always for n <= 1967, never for
// 2040, and in between only when the padding drawn for it is small enough. A drawn padding is used
// up even by a datagram that is then dropped.
TEST(BodyWireTest, UdpDatagramsFitOrAreDropped) {
  boost::asio::io_context io;
  auto sink = std::make_shared<CollectingWriter>();
  auto writer =
      NewBodyWriter(Header(SecurityType::AES128_GCM, kCS | kMask | kPad, RequestCommand::UDP), BodyDirection::Request,
                    kRequest, kRequest, sink);
  ASSERT_TRUE(writer);
  ShakeSizeParser twin(kRequest.iv);
  for (int round = 0; round < 30; ++round) {
    // The list begins with a datagram that must be dropped, so the sizes after it decode correctly
    // only if its padding draw was counted.
    for (std::size_t n : {2040u, 1967u, 1968u, 2000u, 2030u, 1u}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", " << n << " bytes");
      const std::size_t before = sink->data.size();
      buf::MultiBuffer mb;
      buf::Buffer b = buf::Buffer::New();
      b.Write(Pattern(n));
      mb.push_back(std::move(b));
      // Dropping a datagram still counts as success for the caller.
      ASSERT_TRUE(*RunCoro(io, (*writer)->WriteMultiBuffer(std::move(mb))));
      const std::size_t padding = twin.NextPaddingLen();
      // For n = 2000 this holds with padding up to 30, for n = 2030 only with padding 0. Padding
      // goes up to 63, so 1967 + 18 + 63 = 2048 is the limit for a datagram that fits with any
      // draw.
      const bool fits = 2 + n + 16 + padding <= 2048;
      if (n <= 1967) {
        EXPECT_TRUE(fits);
      }
      if (n == 2040) {
        EXPECT_FALSE(fits);
      }
      if (fits) {
        // The size mask is drawn only for a datagram that is sent. Decoding on the dropped path as
        // well would put twin ahead of the writer.
        EXPECT_EQ(*twin.Decode(std::span(sink->data).subspan(before, 2)), n + 16 + padding);
        EXPECT_EQ(sink->data.size(), before + 2 + n + 16 + padding);
      } else {
        EXPECT_EQ(sink->data.size(), before);
      }
    }
  }
}

// Every cell of the selection table, in both directions: what one side writes, the other reads.
// For the legacy response the test plays the session, whose CFB stream goes around the body.
TEST(BodySelectionTest, EveryCellRoundTrips) {
  const SecurityType securities[] = {SecurityType::AES128_GCM, SecurityType::CHACHA20_POLY1305, SecurityType::NONE,
                                     SecurityType::LEGACY};
  const std::uint8_t options[] = {0, kCS, kCS | kMask, kCS | kMask | kPad, kCS | kAuthLen, kCS | kMask | kPad | kAuthLen};
  for (auto security : securities) {
    for (auto option : options) {
      for (auto command : {RequestCommand::TCP, RequestCommand::UDP}) {
        for (auto direction : {BodyDirection::Request, BodyDirection::Response}) {
          SCOPED_TRACE(::testing::Message() << "security " << security << ", options " << static_cast<int>(option)
                                            << ", command " << static_cast<int>(command) << ", "
                                            << (direction == BodyDirection::Request ? "request" : "response"));
          const auto h = Header(security, option, command);
          // The direction's own keys go in as the third argument, while the fourth stays kRequest
          // for both directions, because the authenticated length depends on it.
          const BodyKeys& self = direction == BodyDirection::Request ? kRequest : kResponse;
          const bool session_cfb = security == SecurityType::LEGACY && direction == BodyDirection::Response;
          boost::asio::io_context io;
          auto sink = std::make_shared<CollectingWriter>();
          std::shared_ptr<buf::Writer> under = sink;
          if (session_cfb) {
            under = std::make_shared<crypto::CryptionWriter>(
                *crypto::AesCfbStream::New(self.key, self.iv, crypto::Direction::Encrypt), sink);
          }
          auto writer = NewBodyWriter(h, direction, self, kRequest, under);
          ASSERT_TRUE(writer) << writer.error().Text();
          std::vector<Bytes> writes;
          if (command == RequestCommand::UDP) {
            // These stay inside 2048 bytes: even 1900 with an 18-byte sealed size, a 16-byte tag
            // and 63 of padding make 1997. A dropped datagram would break the comparison with
            // sent.
            writes = {Pattern(1, 1), Pattern(500, 2), Pattern(1900, 3)};
          } else {
            writes = {Pattern(5000, 1), Pattern(1, 2)};
          }
          Bytes sent;
          for (const auto& w : writes) {
            sent.insert(sent.end(), w.begin(), w.end());
            ASSERT_TRUE(*RunCoro(io, (*writer)->WriteMultiBuffer(ToMulti(w))));
          }
          ASSERT_TRUE(*RunCoro(io, (*writer)->WriteMultiBuffer({})));
          // NONE is left out because its payload crosses the wire as it is.
          if (security != SecurityType::NONE) {
            const auto probe = std::span(sent).subspan(500, 32);
            EXPECT_EQ(std::search(sink->data.begin(), sink->data.end(), probe.begin(), probe.end()), sink->data.end())
                << "plaintext on the wire";
          }

          // Pieces of 1000 bytes are smaller than a full chunk, so the reader has to join chunks
          // across reads.
          std::shared_ptr<buf::ByteReader> source = Source(Cut(sink->data, 1000));
          if (session_cfb) {
            source = std::make_shared<crypto::CryptionReader>(
                *crypto::AesCfbStream::New(self.key, self.iv, crypto::Direction::Decrypt), source);
          }
          auto reader = NewBodyReader(h, direction, self, kRequest, source);
          ASSERT_TRUE(reader) << reader.error().Text();
          auto got = Drain(io, **reader);
          EXPECT_EQ(got.data, sent);
          // Draining goes on until an error, so one is expected here, and it has to be EOF.
          ASSERT_TRUE(got.error);
          EXPECT_TRUE(buf::IsEOF(*got.error)) << got.error->Text();
        }
      }
    }
  }
}

// The length cipher of the authenticated-length form is keyed from the request body key and counts
// over the request body IV in both directions; the payload cipher uses the direction's own keys
// (for ChaCha20-Poly1305 widened by the MD5 chain).
TEST(BodySelectionTest, AuthenticatedLengthUsesTheRequestKeysBothWays) {
  for (auto security : {SecurityType::AES128_GCM, SecurityType::CHACHA20_POLY1305}) {
    for (auto direction : {BodyDirection::Request, BodyDirection::Response}) {
      SCOPED_TRACE(::testing::Message() << "security " << security << ", direction " << static_cast<int>(direction));
      const BodyKeys& self = direction == BodyDirection::Request ? kRequest : kResponse;
      boost::asio::io_context io;
      auto sink = std::make_shared<CollectingWriter>();
      auto writer = NewBodyWriter(Header(security, kCS | kAuthLen), direction, self, kRequest, sink);
      ASSERT_TRUE(writer);
      const auto data = Pattern(100);
      ASSERT_TRUE(*RunCoro(io, (*writer)->WriteMultiBuffer(ToMulti(data))));
      // 18 is the two-byte size sealed with its own 16-byte tag; then come 100 payload bytes and
      // their tag. The padding option is off, so nothing follows.
      ASSERT_EQ(sink->data.size(), 18u + 100u + 16u);

      // Takes a 16-byte key for both ciphers and widens it for ChaCha20-Poly1305, which needs 32
      // bytes.
      auto cipher_for = [&](std::span<const std::uint8_t> key16) {
        if (security == SecurityType::AES128_GCM) return *crypto::AeadCipher::New(crypto::AeadKind::Aes128Gcm, key16);
        return *crypto::AeadCipher::New(crypto::AeadKind::ChaCha20Poly1305, GenerateChacha20Poly1305Key(key16));
      };
      // The label keeps the length key apart from the payload key, even for a request, where both
      // start from kRequest.key.
      auto length = cipher_for(aead::KDF16(kRequest.key, {aead::Label("auth_len")}));
      std::uint8_t size[2];
      ASSERT_TRUE(length.Open(Nonce(kRequest, 0), {}, std::span(sink->data).first(18), size));
      EXPECT_EQ(Be16(size), 100);  // the sealed size less the tag
      auto payload = cipher_for(self.key);
      Bytes plain(100);
      ASSERT_TRUE(payload.Open(Nonce(self, 0), {}, std::span(sink->data).subspan(18, 116), plain));
      EXPECT_EQ(plain, data);
    }
  }
}

// The legacy request body starts its own CFB stream with the body keys; the response body adds
// none, since the session's stream already covers it.
TEST(BodySelectionTest, LegacyCfbBelongsToTheRequestSide) {
  const auto data = Pattern(3000);
  auto cfb = [](const BodyKeys& k, Bytes b) {
    crypto::AesCfbStream::New(k.key, k.iv, crypto::Direction::Encrypt)->Apply(b);
    return b;
  };
  // Without options there is no framing, so the wire is the encrypted data and nothing else.
  EXPECT_EQ(Send(Header(SecurityType::LEGACY, 0), {data}).wire, cfb(kRequest, data));

  // With chunk stream: inside the CFB layer, [size][FNV-1a of the payload][payload].
  auto wire = Send(Header(SecurityType::LEGACY, kCS), {Pattern(10)}).wire;
  crypto::AesCfbStream::New(kRequest.key, kRequest.iv, crypto::Direction::Decrypt)->Apply(wire);
  ASSERT_EQ(wire.size(), 2u + 4u + 10u);
  // The size counts the 4 checksum bytes and the 10 of payload, but not itself.
  EXPECT_EQ(Be16(wire), 14);
  EXPECT_EQ(static_cast<std::uint32_t>(Be16(std::span(wire).subspan(2))) << 16 | Be16(std::span(wire).subspan(4)),
            crypto::Fnv1a32(Pattern(10)));

  auto sink = std::make_shared<CollectingWriter>();
  auto writer = NewBodyWriter(Header(SecurityType::LEGACY, 0), BodyDirection::Response, kResponse, kRequest, sink);
  ASSERT_TRUE(writer);
  // Compares pointers: the sink itself comes back, with no layer around it.
  EXPECT_EQ(writer->get(), sink.get());
}

// AUTO and ZERO are refused just like UNKNOWN, and already at construction, before any body bytes
// are read or written.
TEST(BodySelectionTest, UnknownSecurity) {
  for (auto security : {SecurityType::UNKNOWN, SecurityType::AUTO, SecurityType::ZERO}) {
    SCOPED_TRACE(security);
    auto writer = NewBodyWriter(Header(security, kCS), BodyDirection::Request, kRequest, kRequest,
                                std::make_shared<CollectingWriter>());
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().Message(), "Unknown security type.");
    auto reader = NewBodyReader(Header(security, kCS), BodyDirection::Response, kResponse, kRequest, Source({}));
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().Message(), "Unknown security type.");
  }
}

}  // namespace
}  // namespace zerran::proxy::vmess::encoding
