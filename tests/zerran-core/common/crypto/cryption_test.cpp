/*
 * Tests the encrypting writer and decrypting reader that wrap other streams. Plaintext goes
 * through the writer into a collecting sink, and the ciphertext is then served back in scripted
 * pieces. Byte calls and Buffer calls on one object share a single cipher position, so they can be
 * mixed freely as long as the bytes keep their order. The reader is tried over a buffered source
 * and over a plain byte source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "chunk_fakes.h"
#include "hex.h"
#include "support/coro.h"
#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/crypto/cryption.h"

namespace zerran::common::crypto {
namespace {

using testing::Pattern;
using zerran::testing::RunCoro;

const std::vector<std::uint8_t> kCipherKey(16, 0x11);
const std::vector<std::uint8_t> kIv(16, 0x22);

// Each call starts a new stream at position zero with the same key and IV, so an encrypting and a
// decrypting stream match when they process the same bytes from the start.
AesCfbStream Stream(Direction d) { return *AesCfbStream::New(kCipherKey, kIv, d); }

class CollectWriter final : public buf::Writer {
 public:
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override {
    for (auto& b : mb) data.insert(data.end(), b.Bytes().begin(), b.Bytes().end());
    ++calls;
    co_return Result<void>{};
  }
  std::vector<std::uint8_t> data;
  int calls = 0;
};

// Serves scripted pieces, one per read.
class PieceReader final : public buf::ByteReader {
 public:
  explicit PieceReader(std::vector<std::vector<std::uint8_t>> pieces) : pieces_(pieces.begin(), pieces.end()) {}
  buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    if (pieces_.empty()) co_return unexpected(errors::Sentinel(errors::Errc::eof));
    auto& p = pieces_.front();
    // A piece longer than the output is served over several reads, with the unread tail kept at
    // the front of the queue. End of file comes once the queue is empty.
    const std::size_t n = std::min(out.size(), p.size());
    std::copy_n(p.begin(), n, out.begin());
    p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
    if (p.empty()) pieces_.pop_front();
    co_return n;
  }

 private:
  std::deque<std::vector<std::uint8_t>> pieces_;
};

// What a writer encrypted through Buffers and bytes alike comes back through a reader that mixes
// byte reads and Buffer reads over one buffered source.
TEST(CryptionTest, WriterAndReaderRoundTripMixingCallKinds) {
  boost::asio::io_context io;
  const auto plain = Pattern(5000);
  auto sink = std::make_shared<CollectWriter>();
  CryptionWriter writer(Stream(Direction::Encrypt), sink);
  buf::MultiBuffer mb;
  buf::MergeBytes(mb, std::span(plain).first(3000));
  ASSERT_TRUE(*RunCoro(io, writer.WriteMultiBuffer(std::move(mb))));
  // This continues at byte 3000, which is 8 bytes into a 16-byte block (3000 = 187 * 16 + 8), so
  // the cipher position must carry over from the Buffer write.
  auto n = RunCoro(io, writer.Write(std::span(plain).subspan(3000)));
  ASSERT_TRUE(n && *n);
  EXPECT_EQ(**n, 2000u);
  ASSERT_EQ(sink->data.size(), plain.size());
  // Without this check, a writer and reader that both passed bytes through unchanged would also
  // round trip.
  EXPECT_NE(sink->data, plain);

  const std::vector<std::vector<std::uint8_t>> pieces = {
      {sink->data.begin(), sink->data.begin() + 10}, {sink->data.begin() + 10, sink->data.end()}};
  auto source = std::make_shared<buf::BufferedReader>(buf::NewReader(std::make_shared<PieceReader>(pieces)));
  CryptionReader reader(Stream(Direction::Decrypt), source);
  // Three bytes leave both the cipher and the 10-byte first piece partway through. The Buffer
  // reads that follow must pick up at byte 3 without losing what the source still holds.
  std::vector<std::uint8_t> got(3);
  auto r = RunCoro(io, reader.Read(got));
  ASSERT_TRUE(r && *r);
  // A read may return fewer bytes than asked for, so the vector is trimmed before more is
  // appended.
  got.resize(**r);
  while (true) {
    auto more = RunCoro(io, reader.ReadMultiBuffer());
    ASSERT_TRUE(more);
    if (!*more) {
      EXPECT_TRUE(errors::Is(more->error(), errors::Errc::eof));
      break;
    }
    for (auto& b : **more) got.insert(got.end(), b.Bytes().begin(), b.Bytes().end());
  }
  EXPECT_EQ(got, plain);
}

// Over a plain byte source (no Buffer reads of its own) the reader reads Buffers itself.
TEST(CryptionTest, ReaderOverByteSource) {
  boost::asio::io_context io;
  auto data = Pattern(100);
  auto enc = Stream(Direction::Encrypt);
  auto sealed = data;
  enc.Apply(sealed);
  CryptionReader reader(Stream(Direction::Decrypt), std::make_shared<PieceReader>(
                                                          std::vector<std::vector<std::uint8_t>>{sealed}));
  // The 100 bytes arrive as one piece and fit in one Buffer, so a single call is enough to get
  // them all.
  auto mb = RunCoro(io, reader.ReadMultiBuffer());
  ASSERT_TRUE(mb && *mb);
  EXPECT_EQ(buf::String(**mb), std::string(data.begin(), data.end()));
}

}  // namespace
}  // namespace zerran::common::crypto
