/*
 * Tests the chunk codecs from single seal and length operations up to whole streams. Writers turn
 * buffers into size-prefixed chunks held in a collecting sink, and readers get those bytes back
 * cut into scripted pieces, so that delivery boundaries and chunk boundaries differ. Nonce
 * counters and padding steps are stateful, and each side owns its own copy. A writer and its
 * reader therefore stay in step only if both start fresh and handle the same chunks in the same
 * order. An empty chunk marks the end of a stream.
 */
#include <gtest/gtest.h>

#include <functional>

#include "chunk_fakes.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/crypto/authentication_reader.h"
#include "zerran-core/common/crypto/authentication_writer.h"
#include "zerran-core/common/crypto/checksum.h"
#include "zerran-core/common/crypto/chunk_stream.h"

namespace zerran::common::crypto {
namespace {

using testing::Bytes;
using testing::CollectingWriter;
using testing::Cut;
using testing::Drain;
using testing::Pattern;
using testing::Source;
using testing::ToMulti;
using zerran::testing::RunCoro;

const Bytes kKey(16, 0x5A);

// Nonce i is i as 12-byte big-endian; a writer and its reader each own one.
class CountingNonce final : public BytesGenerator {
 public:
  // The nonce starts at zero but is stepped before use, so the first one handed out is 1. The size
  // can be changed to build an authenticator whose nonce does not fit its cipher.
  explicit CountingNonce(std::size_t size = 12) : nonce_(size) {}
  std::span<const std::uint8_t> Next() override {
    // Adds one from the last byte backwards and stops at the first byte that does not wrap: 00 ff
    // becomes 01 00.
    for (std::size_t i = nonce_.size(); i-- > 0;) {
      if (++nonce_[i] != 0) break;
    }
    // The span views the member itself, so the next call changes the bytes it shows.
    return nonce_;
  }

 private:
  Bytes nonce_;
};

// Paddings 0, 7, 14, ... 63, 6, ... (wrapping at 64).
class SteppingPadding final : public PaddingLengthGenerator {
 public:
  std::uint16_t MaxPaddingLen() const override { return 64; }
  std::uint16_t NextPaddingLen() override {
    const auto p = next_;
    // Steps by 7 modulo 64, so 63 is followed by 70 % 64 = 6. The result stays below
    // MaxPaddingLen, and the sequence is fixed, which lets a second instance predict it.
    next_ = static_cast<std::uint16_t>((next_ + 7) % 64);
    return p;
  }

 private:
  std::uint16_t next_ = 0;
};

enum class Auth { Gcm, Fnv, NoOp };

// Each call builds a new authenticator with its own counter. Two objects of the same kind
// therefore begin at the same nonce and can open each other's output, provided that the calls are
// paired in order.
std::unique_ptr<Authenticator> NewAuth(Auth kind) {
  switch (kind) {
    case Auth::Gcm:
      return std::make_unique<AEADAuthenticator>(*AeadCipher::New(AeadKind::Aes128Gcm, kKey),
                                                 std::make_unique<CountingNonce>());
    case Auth::Fnv:
      return std::make_unique<FnvAuthenticator>();
    case Auth::NoOp:
      return std::make_unique<NoOpAuthenticator>();
  }
  return nullptr;
}

// Lengths are sealed under a different key from the payloads and with a separate counter. That
// matters because both counters start at 1, and GCM must not reuse a nonce under one key. The
// parser serves as encoder or decoder, but one instance should do just one of the two jobs, since
// each operation uses up a nonce.
std::shared_ptr<AEADSizeParser> NewLengthParser() {
  return std::make_shared<AEADSizeParser>(std::make_unique<AEADAuthenticator>(
      *AeadCipher::New(AeadKind::Aes128Gcm, Bytes(16, 0x33)), std::make_unique<CountingNonce>()));
}

// One direction's writer and the matching reader, each with its own codec state.
struct Options {
  // The tests fill this struct by position, so the order of the fields matters: {Auth::Gcm, true,
  // true} means padding and sealed length.
  Auth auth = Auth::Gcm;
  bool padding = false;
  bool sealed_length = false;
  protocol::TransferType transfer = protocol::TransferType::Stream;
};

std::shared_ptr<AuthenticationWriter> NewWriter(const Options& o, std::shared_ptr<buf::Writer> sink) {
  std::shared_ptr<ChunkSizeEncoder> size =
      o.sealed_length ? std::shared_ptr<ChunkSizeEncoder>(NewLengthParser()) : std::make_shared<PlainChunkSizeParser>();
  // The pointer stays null when padding is off. The reader is set up the same way, since both
  // sides have to draw the same lengths.
  std::shared_ptr<PaddingLengthGenerator> padding;
  if (o.padding) padding = std::make_shared<SteppingPadding>();
  return std::make_shared<AuthenticationWriter>(NewAuth(o.auth), size, std::move(sink), o.transfer, padding);
}

std::shared_ptr<AuthenticationReader> NewReader(const Options& o, std::shared_ptr<buf::ByteReader> source) {
  std::shared_ptr<ChunkSizeDecoder> size =
      o.sealed_length ? std::shared_ptr<ChunkSizeDecoder>(NewLengthParser()) : std::make_shared<PlainChunkSizeParser>();
  std::shared_ptr<PaddingLengthGenerator> padding;
  if (o.padding) padding = std::make_shared<SteppingPadding>();
  return std::make_shared<AuthenticationReader>(NewAuth(o.auth), size, std::move(source), padding);
}

// Writes each list (an empty one sends the end chunk) and returns the wire bytes.
Bytes WriteAll(boost::asio::io_context& io, const Options& o, const std::vector<Bytes>& writes) {
  auto sink = std::make_shared<CollectingWriter>();
  auto writer = NewWriter(o, sink);
  for (const auto& w : writes) {
    // The outer value tells whether the coroutine gave a result, the inner one whether the write
    // succeeded. One writer handles all the lists, so nonces and paddings run on from one write to
    // the next.
    auto r = RunCoro(io, writer->WriteMultiBuffer(ToMulti(w)));
    EXPECT_TRUE(r && *r);
  }
  return sink->data;
}

std::uint16_t Be16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

TEST(AuthenticatorTest, SealAndOpenInPlace) {
  for (auto kind : {Auth::Gcm, Auth::Fnv, Auth::NoOp}) {
    // Zero bytes still produce an authenticator's overhead, which is the form an end chunk takes.
    for (std::size_t n : {0u, 1u, 300u}) {
      SCOPED_TRACE(::testing::Message() << "auth " << static_cast<int>(kind) << ", " << n << " bytes");
      auto sealer = NewAuth(kind);
      auto opener = NewAuth(kind);
      const auto plain = Pattern(n);
      Bytes data = plain;
      data.resize(n + sealer->Overhead());
      // The plaintext occupies the front of the very buffer that receives the sealed bytes, so
      // Seal has to cope with overlapping input and output.
      ASSERT_TRUE(sealer->Seal(std::span(data).first(n), data));
      if (kind == Auth::Fnv) {
        // FNV puts its checksum in front, as four big-endian bytes, so in place the payload has to
        // move up by four and back down again on opening.
        EXPECT_EQ(Be16(data, 0) << 16 | Be16(data, 2), Fnv1a32(plain));
      }
      // An empty payload is left out because two empty vectors compare equal whatever the cipher
      // does.
      if (kind == Auth::Gcm && n > 0) {
        EXPECT_NE(Bytes(data.begin(), data.begin() + n), plain);
      }
      ASSERT_TRUE(opener->Open(data, std::span(data).first(n)));
      EXPECT_EQ(Bytes(data.begin(), data.begin() + n), plain);
    }
  }
}

TEST(AuthenticatorTest, Rejections) {
  FnvAuthenticator fnv;
  Bytes sealed(4 + 10);
  ASSERT_TRUE(fnv.Seal(Pattern(10), sealed));
  // Bytes 0 to 3 are the checksum, so index 6 is the third payload byte. The stored checksum stays
  // intact and no longer matches the data.
  sealed[6] ^= 1;
  Bytes out(10);
  auto opened = fnv.Open(sealed, out);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), "invalid authentication");

  AEADAuthenticator short_nonce(*AeadCipher::New(AeadKind::Aes128Gcm, kKey), std::make_unique<CountingNonce>(8));
  // Sixteen bytes is exactly the room an empty payload needs for its tag, which leaves the 8-byte
  // nonce as the one thing wrong.
  Bytes data(16);
  auto r = short_nonce.Seal({}, data);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "invalid AEAD nonce size: 8");
}

TEST(ChunkSizeTest, PlainAndSealedLengths) {
  PlainChunkSizeParser plain;
  std::uint8_t field[kMaxSizeBytes];
  ASSERT_TRUE(plain.Encode(0x1234, field));
  EXPECT_EQ(field[0], 0x12);
  EXPECT_EQ(field[1], 0x34);
  EXPECT_EQ(*plain.Decode(field), 0x1234u);

  auto writer = NewLengthParser();
  auto reader = NewLengthParser();
  // Two bytes of length plus a 16-byte tag.
  EXPECT_EQ(writer->SizeBytes(), 18u);
  // The list starts at 16 because the tag is subtracted before sealing: 16 is stored as 0, and
  // anything less would fall below zero.
  for (std::uint16_t size : {16, 17, 1000, 2048}) {
    ASSERT_TRUE(writer->Encode(size, field));
    // The sealed value is the size less the tag, under the length cipher's own nonce sequence.
    auto decoded = reader->Decode(field);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, size);
  }
  // Both counters have advanced four times, so they still agree here. The flipped bit in the last
  // tag byte is what makes decoding fail.
  ASSERT_TRUE(writer->Encode(100, field));
  field[17] ^= 1;
  EXPECT_FALSE(reader->Decode(field));
}

// Stream chunks carry the largest payload that fits with the largest padding; a write goes out in
// one underlying call.
TEST(AuthenticationWriterTest, StreamChunkLayout) {
  struct Case {
    Options options;
    std::vector<std::size_t> payloads;
  };
  // Each chunk fits a 2048-byte Buffer, with room kept for the 64-byte maximum padding rather than
  // the length actually drawn. Plain GCM gives 2048 - 2 - 16 = 2030, and 5000 - 2 * 2030 leaves
  // 940. With padding and a sealed length it is 2048 - 18 - 16 - 64 = 1950, leaving 1100. FNV has
  // a 4-byte overhead, hence 2042.
  const Case cases[] = {
      {{Auth::Gcm}, {2030, 2030, 940}},
      {{Auth::Gcm, true}, {1966, 1966, 1068}},
      {{Auth::Gcm, true, true}, {1950, 1950, 1100}},
      {{Auth::Fnv}, {2042, 2042, 916}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "padding " << c.options.padding << ", sealed length " << c.options.sealed_length);
    boost::asio::io_context io;
    auto sink = std::make_shared<CollectingWriter>();
    auto writer = NewWriter(c.options, sink);
    ASSERT_TRUE(*RunCoro(io, writer->WriteMultiBuffer(ToMulti(Pattern(5000)))));
    EXPECT_EQ(sink->writes, 1);
    // Walk the wire with the reader's own codecs: each chunk must be exactly where its size says.
    auto length = c.options.sealed_length ? NewLengthParser() : nullptr;
    PlainChunkSizeParser plain;
    SteppingPadding padding;
    const std::size_t size_bytes = c.options.sealed_length ? 18 : 2;
    const std::size_t overhead = c.options.auth == Auth::Gcm ? 16 : 4;
    std::vector<std::size_t> payloads;
    std::size_t at = 0;
    while (at < sink->data.size()) {
      // One padding is drawn per chunk, as the writer does. A missed or extra draw would shift
      // every later payload length.
      const std::size_t p = c.options.padding ? padding.NextPaddingLen() : 0;
      auto field = std::span(sink->data).subspan(at, size_bytes);
      auto size = length ? length->Decode(field) : plain.Decode(field);
      ASSERT_TRUE(size);
      // The size on the wire counts payload, overhead and padding but not the size field, which is
      // why the next step adds size_bytes as well.
      payloads.push_back(*size - overhead - p);
      at += size_bytes + *size;
    }
    EXPECT_EQ(at, sink->data.size());
    EXPECT_EQ(payloads, c.payloads);
  }
}

TEST(AuthenticationReaderTest, RoundTripsWhateverTheDelivery) {
  const Options options[] = {{Auth::Gcm}, {Auth::Gcm, true}, {Auth::Gcm, true, true}, {Auth::Fnv, true}, {Auth::NoOp}};
  // 2030 just fills one unpadded GCM chunk and 2031 spills a single byte into a second.
  const std::size_t sizes[] = {1, 2030, 2031, 20000};
  // SIZE_MAX makes Cut return the whole wire as one piece, while 1 forces waits inside size
  // fields, payloads and tags.
  const std::size_t steps[] = {1, 100, SIZE_MAX};
  for (const auto& o : options) {
    for (auto size : sizes) {
      boost::asio::io_context io;
      const auto data = Pattern(size, static_cast<std::uint8_t>(size));
      // The trailing empty write adds the end chunk. The wire is built once per size and is read
      // by a fresh reader for every step, because a used reader's nonces would have moved on.
      const auto wire = WriteAll(io, o, {data, {}});
      for (auto step : steps) {
        SCOPED_TRACE(::testing::Message() << "auth " << static_cast<int>(o.auth) << " padding " << o.padding
                                          << " sealed length " << o.sealed_length << ", " << size << " bytes in steps of "
                                          << step);
        auto reader = NewReader(o, Source(Cut(wire, step)));
        auto got = Drain(io, *reader);
        EXPECT_EQ(got.data, data);
        ASSERT_TRUE(got.error);
        EXPECT_TRUE(buf::IsEOF(*got.error)) << got.error->Text();
      }
    }
  }
}

// A call returns the chunk it waited for plus up to 15 more that are already buffered, never
// waiting for another.
TEST(AuthenticationReaderTest, GathersBufferedChunks) {
  boost::asio::io_context io;
  const Options o{Auth::Gcm, true, true};
  std::vector<Bytes> writes(20, Pattern(100));
  writes.push_back({});
  const auto wire = WriteAll(io, o, writes);
  struct Case {
    std::size_t step;
    std::vector<std::int32_t> reads;
  };
  const Case cases[] = {
      {SIZE_MAX, {1600, 400}},
      {1, std::vector<std::int32_t>(20, 100)},
  };
  for (const auto& c : cases) {
    auto reader = NewReader(o, Source(Cut(wire, c.step)));
    auto got = Drain(io, *reader);
    EXPECT_EQ(got.reads, c.reads);
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(buf::IsEOF(*got.error));
  }
}

// A size decoded ahead of its chunk is kept: decoding it again would advance the length cipher's
// nonce and break the stream.
TEST(AuthenticationReaderTest, KeepsASizeReadAheadOfItsChunk) {
  boost::asio::io_context io;
  const Options o{Auth::Gcm, true, true};
  const auto wire = WriteAll(io, o, {Pattern(300), Pattern(500, 9), {}});
  const std::size_t first = 18 + 300 + 16 + 0;  // the first padding drawn is 0
  // The first piece ends 3 bytes into the second chunk's body, at 334 + 18 + 3 = 355. The reader
  // can already decode the second size but lacks the chunk, so it must return the 300 bytes and
  // remember that size for the next call.
  const std::size_t split = first + 18 + 3;
  auto reader = NewReader(o, Source({Bytes(wire.begin(), wire.begin() + split), Bytes(wire.begin() + split, wire.end())}));
  auto got = Drain(io, *reader);
  EXPECT_EQ(got.reads, (std::vector<std::int32_t>{300, 500}));
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(buf::IsEOF(*got.error));
}

TEST(AuthenticationReaderTest, EndChunk) {
  boost::asio::io_context io;
  const Options o{Auth::Gcm, true};
  const auto end_only = WriteAll(io, o, {{}});
  // The end chunk is the tag of an empty payload (the first padding drawn is 0).
  EXPECT_EQ(end_only.size(), 2u + 16u);

  // Bytes after the end chunk are never looked at, and the end is reported on every later call.
  auto wire = WriteAll(io, o, {Pattern(10), {}});
  wire.insert(wire.end(), {1, 2, 3, 4, 5});
  auto reader = NewReader(o, Source({wire}));
  auto got = Drain(io, *reader);
  EXPECT_EQ(got.reads, std::vector<std::int32_t>{10});
  // Drain has already received the end once, so these calls check that it is repeated.
  for (int i = 0; i < 2; ++i) {
    auto again = RunCoro(io, reader->ReadMultiBuffer());
    ASSERT_TRUE(again && !*again);
    EXPECT_TRUE(buf::IsEOF(again->error()));
  }
}

TEST(AuthenticationReaderTest, BrokenStreams) {
  boost::asio::io_context io;
  const Options o{Auth::Gcm};
  const auto wire = WriteAll(io, o, {Pattern(100), Pattern(100, 3), {}});
  const std::size_t chunk = 2 + 100 + 16;
  struct Case {
    const char* name;
    std::function<Bytes(Bytes)> damage;
    std::vector<std::int32_t> reads;  // delivered one chunk's bytes per piece
    errors::Errc end;                 // 0 for an error that is not a stream condition
  };
  const Case cases[] = {
      {"stops before a chunk", [&](Bytes w) { return Bytes(w.begin(), w.begin() + chunk); }, {100}, errors::Errc::eof},
      {"stops inside a size", [&](Bytes w) { return Bytes(w.begin(), w.begin() + chunk + 1); }, {100},
       errors::Errc::unexpected_eof},
      {"stops after a size", [&](Bytes w) { return Bytes(w.begin(), w.begin() + chunk + 2); }, {100},
       errors::Errc::unexpected_eof},
      {"stops inside a chunk", [&](Bytes w) { return Bytes(w.begin(), w.begin() + chunk + 50); }, {100},
       errors::Errc::unexpected_eof},
      {"wrong tag", [&](Bytes w) { w[chunk + 2 + 100] ^= 0x80; return w; }, {100}, errors::Errc{}},
      {"size below the tag", [&](Bytes w) { w[chunk] = 0; w[chunk + 1] = 5; return w; }, {100}, errors::Errc{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cutting at 118 bytes puts the intact first chunk in a piece of its own, so it is delivered
    // before the damage is met.
    auto reader = NewReader(o, Source(Cut(c.damage(wire), chunk)));
    auto got = Drain(io, *reader);
    EXPECT_EQ(got.reads, c.reads);
    ASSERT_TRUE(got.error);
    if (c.end != errors::Errc{}) {
      EXPECT_TRUE(errors::Is(*got.error, c.end)) << got.error->Text();
    } else {
      EXPECT_FALSE(errors::Is(*got.error, errors::Errc::eof) || errors::Is(*got.error, errors::Errc::unexpected_eof))
          << got.error->Text();
    }
  }
}

// A peer with larger limits may send a chunk bigger than a Buffer; its plaintext comes back whole.
TEST(AuthenticationReaderTest, ChunkLargerThanABuffer) {
  boost::asio::io_context io;
  const auto payload = Pattern(5000);
  // The wire is built by hand because the writer keeps its chunks within a Buffer. 0x1388 is 5000,
  // and the two zero bytes further down are the end chunk. Pieces of 3000 also split the payload
  // across two deliveries.
  Bytes wire = {0x13, 0x88};
  wire.insert(wire.end(), payload.begin(), payload.end());
  wire.insert(wire.end(), {0, 0});
  auto reader = NewReader({Auth::NoOp}, Source(Cut(wire, 3000)));
  auto got = Drain(io, *reader);
  EXPECT_EQ(got.data, payload);
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(buf::IsEOF(*got.error));
}

// Packet transfer: one chunk per datagram, each read back as its own Buffer; a datagram too large
// to seal is dropped and the others still go, in one write.
TEST(AuthenticationWriterTest, PacketsStayWhole) {
  boost::asio::io_context io;
  Options o{Auth::Gcm};
  o.transfer = protocol::TransferType::Packet;
  auto sink = std::make_shared<CollectingWriter>();
  auto writer = NewWriter(o, sink);
  buf::MultiBuffer mb;
  // 2030 is the largest payload that fits beside a 2-byte size and a 16-byte tag, so 2031 is
  // dropped. The empty datagram yields no chunk either, since an empty chunk would read as the end
  // of the stream.
  for (std::size_t n : {100u, 0u, 2030u, 2031u, 5u}) {
    buf::Buffer b = buf::Buffer::New();
    b.Write(Pattern(n, static_cast<std::uint8_t>(n)));
    mb.push_back(std::move(b));
  }
  ASSERT_TRUE(*RunCoro(io, writer->WriteMultiBuffer(std::move(mb))));
  EXPECT_EQ(sink->writes, 1);

  auto reader = NewReader(o, Source({sink->data}));
  auto first = RunCoro(io, reader->ReadMultiBuffer());
  ASSERT_TRUE(first && *first);
  std::vector<std::int32_t> lengths;
  for (const auto& b : **first) lengths.push_back(b.Len());
  EXPECT_EQ(lengths, (std::vector<std::int32_t>{100, 2030, 5}));
  EXPECT_EQ(testing::ToBytes(**first), [] {
    Bytes all;
    for (std::size_t n : {100u, 2030u, 5u}) {
      auto p = Pattern(n, static_cast<std::uint8_t>(n));
      all.insert(all.end(), p.begin(), p.end());
    }
    return all;
  }());

  // Nothing left after dropping: nothing is written.
  buf::MultiBuffer big;
  buf::Buffer b = buf::Buffer::New();
  b.Write(Pattern(2040));
  big.push_back(std::move(b));
  ASSERT_TRUE(*RunCoro(io, writer->WriteMultiBuffer(std::move(big))));
  // The count is still 1 from the earlier write, so the sink was not called at all for the
  // 2040-byte datagram.
  EXPECT_EQ(sink->writes, 1);
}

TEST(ChunkStreamTest, WriterCutsPiecesOf8192) {
  boost::asio::io_context io;
  auto sink = std::make_shared<CollectingWriter>();
  ChunkStreamWriter writer(std::make_shared<PlainChunkSizeParser>(), sink);
  const auto data = Pattern(10000);
  ASSERT_TRUE(*RunCoro(io, writer.WriteMultiBuffer(ToMulti(data))));
  EXPECT_EQ(sink->writes, 1);
  ASSERT_EQ(sink->data.size(), 2u + 8192u + 2u + 1808u);
  EXPECT_EQ(Be16(sink->data, 0), 8192);
  EXPECT_EQ(Be16(sink->data, 2 + 8192), 1808);
  EXPECT_EQ(Bytes(sink->data.begin() + 2, sink->data.begin() + 2 + 8192), Bytes(data.begin(), data.begin() + 8192));

  // Here an empty write sends a bare zero size, with no tag behind it.
  ASSERT_TRUE(*RunCoro(io, writer.WriteMultiBuffer({})));
  EXPECT_EQ(Bytes(sink->data.end() - 2, sink->data.end()), (Bytes{0, 0}));
}

TEST(ChunkStreamTest, ReaderStopsAtEachPieceAndAtTheEnd) {
  boost::asio::io_context io;
  auto sink = std::make_shared<CollectingWriter>();
  ChunkStreamWriter writer(std::make_shared<PlainChunkSizeParser>(), sink);
  for (std::size_t n : {300u, 200u, 50u, 0u}) ASSERT_TRUE(*RunCoro(io, writer.WriteMultiBuffer(ToMulti(Pattern(n)))));
  const auto wire = sink->data;

  struct Case {
    const char* name;
    Bytes wire;
    std::uint32_t max_chunks;
    std::vector<std::int32_t> reads;
    errors::Errc end;
  };
  // All the bytes arrive in one piece, yet each read stops at a chunk boundary. A max_chunks of 0
  // sets no limit, while 2 ends the stream cleanly with the 50-byte chunk unread. In the last case
  // the 20 bytes that did arrive are handed over before the error.
  const Case cases[] = {
      {"whole", wire, 0, {300, 200, 50}, errors::Errc::eof},
      {"limited", wire, 2, {300, 200}, errors::Errc::eof},
      {"cut inside a piece", Bytes(wire.begin(), wire.begin() + 2 + 300 + 2 + 20), 0, {300, 20}, errors::Errc::unexpected_eof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkStreamReader reader(std::make_shared<PlainChunkSizeParser>(), Source({c.wire}), c.max_chunks);
    auto got = Drain(io, reader);
    EXPECT_EQ(got.reads, c.reads);
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(errors::Is(*got.error, c.end)) << got.error->Text();
  }
}

}  // namespace
}  // namespace zerran::common::crypto
