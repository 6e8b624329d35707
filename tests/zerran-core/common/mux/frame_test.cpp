// The frame codec against the byte layout the peer expects, and every malformed frame the reader
// must refuse.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support/coro.h"
#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/mux/frame.h"
#include "zerran-core/common/mux/writer.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::common::mux {
namespace {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

buf::MultiBuffer BytesToMulti(const Bytes& bytes) {
  buf::MultiBuffer mb;
  buf::MergeBytes(mb, bytes);
  return mb;
}

// Joins all buffers, so the boundaries between them are lost; only the content can be compared.
Bytes MultiToBytes(const buf::MultiBuffer& mb) {
  const auto s = buf::String(mb);
  return Bytes(s.begin(), s.end());
}

// A reader over the given bytes, ended after them.
std::shared_ptr<buf::BufferedReader> ReaderOver(const Bytes& bytes) {
  auto p = transport::pipe::New();
  asio::io_context io;
  // The writer and bytes are passed as parameters because those are copied into the coroutine
  // frame, while captures would stay in the closure object.
  testing::RunCoro(io, [](std::shared_ptr<transport::pipe::Writer> w, Bytes b) -> asio::awaitable<void> {
    // With no bytes the pipe is only closed, which gives the clean end that the first
    // malformed-frame case expects.
    if (!b.empty()) {
      EXPECT_TRUE(co_await w->WriteMultiBuffer(BytesToMulti(b)));
    }
    (void)w->Close();
  }(p.writer, bytes));
  // The pipe is already filled and closed here, so a reader that wants more bytes than were given
  // meets the end of the stream and does not wait.
  return std::make_shared<buf::BufferedReader>(p.reader);
}

struct Frame {
  FrameMetadata meta;
  Bytes data;
};

// Everything the writer put on the connection, read back frame by frame.
std::vector<Frame> ReadAllFrames(asio::io_context& io, const std::shared_ptr<transport::pipe::Reader>& from,
                                 TransferType type) {
  auto reader = std::make_shared<buf::BufferedReader>(from);
  std::vector<Frame> frames;
  testing::RunCoro(io, [](std::shared_ptr<buf::BufferedReader> r, TransferType t,
                          std::vector<Frame>& out) -> asio::awaitable<void> {
    for (;;) {
      auto meta = co_await ReadMetadata(*r);
      // Any failure ends the loop, a clean end or a bad frame alike, so callers must check the
      // number of frames to notice a stream that broke off.
      if (!meta) co_return;
      Frame f{*meta, {}};
      if (meta->HasData()) {
        // The data follows its metadata in the same stream and must be consumed before the next
        // turn, or its bytes would be parsed as the next metadata length.
        auto data = co_await ReadFrameData(*r, t);
        EXPECT_TRUE(data) << data.error().Text();
        if (!data) co_return;
        f.data = MultiToBytes(*data);
      }
      out.push_back(std::move(f));
    }
  }(reader, type, frames));
  return frames;
}

TEST(FrameTest, NewFrameWithoutDataHasTheExactLayout) {
  buf::Buffer b = buf::Buffer::New();
  FrameMetadata meta{.session_id = 0x0102,
                     .status = SessionStatus::New,
                     .target = net::TCPDestination(net::DomainAddress("example.com"), 443)};
  ASSERT_TRUE(meta.WriteTo(b));
  // The first two bytes hold the metadata length, 20, not counting themselves. Nine bytes are
  // fixed here: session id (2), status, option, network, port (2), address type and name length;
  // the name adds 11. Numbers are big-endian, so port 443 is 0x01 0xbb.
  const Bytes expected = {0, 9 + 11, 0x01, 0x02, 0x01, 0x00, 0x01, 0x01, 0xbb, 0x02, 11,
                          'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm'};
  EXPECT_EQ(Bytes(b.Bytes().begin(), b.Bytes().end()), expected);

  // Unmarshal takes the metadata without its length, so the first two bytes are skipped.
  auto parsed = FrameMetadata::Unmarshal(b.BytesFrom(2));
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->session_id, 0x0102);
  EXPECT_EQ(parsed->status, SessionStatus::New);
  EXPECT_EQ(parsed->target.String(), "tcp:example.com:443");
}

TEST(FrameTest, WriterCutsStreamsIntoPiecesAndSendsEachDatagramAlone) {
  asio::io_context io;
  {
    SCOPED_TRACE("stream");
    auto link = transport::pipe::New();
    auto w = std::make_shared<Writer>(7, net::TCPDestination(net::ParseAddress("127.0.0.1"), 80), link.writer,
                                      TransferType::Stream);
    Bytes big(20000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
    testing::RunCoro(io, [](std::shared_ptr<Writer> w, Bytes big) -> asio::awaitable<void> {
      // An empty write still opens the session: it sends the New frame with the target and no
      // data, which is why frames[0] carries none.
      EXPECT_TRUE(co_await w->WriteMultiBuffer({}));
      EXPECT_TRUE(co_await w->WriteMultiBuffer(BytesToMulti(big)));
      // Must come before Close, which sends the End frame; the error mark travels in that frame.
      w->SetError();
      EXPECT_TRUE(co_await w->Close());
    }(w, big));
    (void)link.writer->Close();
    // The writer side is closed by now, so reading stops after the last frame. Everything was
    // written before any reading began, so the pipe has to hold it all.
    auto frames = ReadAllFrames(io, link.reader, TransferType::Stream);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].meta.status, SessionStatus::New);
    EXPECT_FALSE(frames[0].meta.HasData());
    EXPECT_EQ(frames[0].meta.target.String(), "tcp:127.0.0.1:80");
    // A stream is cut at 8192 bytes: 8192 + 8192 + 3616 = 20000. With New before and End after,
    // that makes five frames.
    const std::size_t sizes[] = {8192, 8192, 3616};
    Bytes joined;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(frames[1 + i].meta.status, SessionStatus::Keep);
      EXPECT_EQ(frames[1 + i].meta.session_id, 7);
      EXPECT_EQ(frames[1 + i].data.size(), sizes[i]);
      joined.insert(joined.end(), frames[1 + i].data.begin(), frames[1 + i].data.end());
    }
    EXPECT_EQ(joined, big);
    EXPECT_EQ(frames[4].meta.status, SessionStatus::End);
    EXPECT_TRUE(frames[4].meta.HasError());
  }
  {
    SCOPED_TRACE("packets");
    auto link = transport::pipe::New();
    auto w = std::make_shared<Writer>(3, net::UDPDestination(net::ParseAddress("::1"), 53), link.writer,
                                      TransferType::Packet);
    testing::RunCoro(io, [](std::shared_ptr<Writer> w) -> asio::awaitable<void> {
      // Both datagrams go in one write, to show that packet mode keeps each buffer as its own
      // frame and does not merge them.
      buf::MultiBuffer two;
      two.push_back(buf::Buffer::New());
      two.back().WriteString("first");
      two.push_back(buf::Buffer::New());
      two.back().WriteString("second");
      EXPECT_TRUE(co_await w->WriteMultiBuffer(std::move(two)));
      EXPECT_TRUE(co_await w->Close());
    }(w));
    (void)link.writer->Close();
    auto frames = ReadAllFrames(io, link.reader, TransferType::Packet);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].meta.status, SessionStatus::New);
    EXPECT_EQ(frames[0].meta.target.String(), "udp:[::1]:53");
    // No empty write came first this time, so the New frame itself carries the first datagram and
    // only the second needs a Keep frame.
    EXPECT_EQ(frames[0].data, Bytes({'f', 'i', 'r', 's', 't'}));
    EXPECT_EQ(frames[1].meta.status, SessionStatus::Keep);
    EXPECT_EQ(frames[1].data, Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(frames[2].meta.status, SessionStatus::End);
    // Without SetError, closing ends the session as a normal finish.
    EXPECT_FALSE(frames[2].meta.HasError());
  }
}

TEST(FrameTest, MalformedFramesAreRefusedWithTheirCause) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool read_data;        // read a data piece after the metadata
    TransferType type = TransferType::Stream;
    std::string error;     // part of the failure text; empty: a clean end of the stream
  };
  // Each row breaks one rule. The lengths 0x02 0x01 make 513, one over the limit, and are refused
  // before any metadata arrives. A New frame of 7 bytes stops after the port, with no room for an
  // address type. In the row with cut data, the metadata is whole but announces 9 bytes where 2
  // follow. The datagram length 0x08 0x01 makes 2049, refused from the length alone.
  const std::vector<Case> cases = {
      {"nothing at all", {}, false, TransferType::Stream, ""},
      {"metadata over 512 bytes", {0x02, 0x01}, false, TransferType::Stream, "invalid metalen 513"},
      {"metadata of 3 bytes", {0, 3, 0, 1, 2}, false, TransferType::Stream, "insufficient buffer: 3"},
      {"New frame of 7 bytes", {0, 7, 0, 1, 1, 0, 1, 0, 80}, false, TransferType::Stream, "insufficient buffer: 7"},
      {"unknown network", {0, 8, 0, 1, 1, 0, 3, 0, 80, 1}, false, TransferType::Stream, "unknown network type: 3"},
      {"bad address type", {0, 8, 0, 1, 1, 0, 1, 0, 80, 9}, false, TransferType::Stream,
       "failed to parse address and port"},
      {"cut address", {0, 9, 0, 1, 1, 0, 1, 0, 80, 1, 127}, false, TransferType::Stream,
       "failed to parse address and port"},
      {"length cut short", {0}, false, TransferType::Stream, "unexpected"},
      {"metadata cut short", {0, 4, 0, 1}, false, TransferType::Stream, "unexpected"},
      {"data cut short", {0, 4, 0, 1, 2, 1, 0, 9, 'a', 'b'}, true, TransferType::Stream, "unexpected"},
      {"datagram over 2048 bytes", {0, 4, 0, 1, 2, 1, 0x08, 0x01}, true, TransferType::Packet,
       "packet size too large: 2049"},
  };
  asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh reader, since a refused frame leaves the stream at an undefined
    // place.
    auto reader = ReaderOver(c.bytes);
    auto outcome = testing::RunCoro(io, [](std::shared_ptr<buf::BufferedReader> r, bool data,
                                           TransferType type) -> asio::awaitable<Result<void>> {
      auto meta = co_await ReadMetadata(*r);
      if (!meta) co_return unexpected(std::move(meta.error()));
      if (data) {
        auto d = co_await ReadFrameData(*r, type);
        if (!d) co_return unexpected(std::move(d.error()));
      }
      co_return Result<void>{};
    }(reader, c.read_data, c.type));
    // Two layers are checked: the outer value says that the coroutine finished, the inner one
    // holds the codec's result, which must be a failure in every row, even for the clean end.
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    if (c.error.empty()) {
      EXPECT_TRUE(buf::IsEOF(outcome->error())) << outcome->error().Text();
    } else {
      EXPECT_NE(outcome->error().Text().find(c.error), std::string::npos) << outcome->error().Text();
      // A broken frame must not look like the end of the stream, or a caller would take a
      // truncated connection for a finished one.
      EXPECT_FALSE(buf::IsEOF(outcome->error())) << outcome->error().Text();
    }
  }
}

}  // namespace
}  // namespace zerran::common::mux
