// How a relayed message is cut into writes: a header waits for its body only when the body is
// already here, so a short answer costs one write while "100 Continue" still works.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/proxy/http/message_writer.h"

namespace zerran::proxy::http {
namespace {

namespace buf = common::buf;

// Hands out its pieces one read at a time, and records at each read how many writes the sink had
// taken by then: what the relay sent before it asked for more input.
class PieceReader final : public buf::ByteReader {
 public:
  PieceReader(std::deque<std::string> pieces, const std::vector<std::string>& written)
      : pieces_(std::move(pieces)), written_(written) {}

  buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    writes_at_read.push_back(written_.size());
    if (pieces_.empty()) co_return unexpected(common::errors::Sentinel(common::errors::Errc::eof));
    auto piece = std::move(pieces_.front());
    pieces_.pop_front();
    std::copy(piece.begin(), piece.end(), out.begin());
    co_return piece.size();
  }

  std::vector<std::size_t> writes_at_read;

 private:
  std::deque<std::string> pieces_;
  const std::vector<std::string>& written_;
};

class RecordingWriter final : public buf::Writer {
 public:
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override {
    std::string text;
    for (const auto& b : mb) text.append(reinterpret_cast<const char*>(b.Bytes().data()), b.Len());
    buf::ReleaseMulti(mb);
    writes.push_back(std::move(text));
    co_return Result<void>{};
  }

  std::vector<std::string> writes;
};

struct Relayed {
  std::vector<std::string> writes;
  std::vector<std::size_t> writes_at_read;
};

// Reads one response header from `pieces`, then relays the message as the proxy does.
template <typename Parser>
Relayed Relay(std::deque<std::string> pieces) {
  boost::asio::io_context io;
  RecordingWriter out;
  auto source = std::make_shared<PieceReader>(std::move(pieces), out.writes);
  MessageReader in(source);
  auto parser = NewParser<Parser>();
  auto result = zerran::testing::RunCoro(io, [&]() -> boost::asio::awaitable<Result<void>> {
    if (auto r = co_await in.ReadHeader(*parser); !r) co_return r;
    co_return co_await RelayMessage(in, *parser, out);
  }());
  EXPECT_TRUE(result && *result) << (result && !*result ? result->error().Text() : "did not finish");
  return {std::move(out.writes), std::move(source->writes_at_read)};
}

TEST(RelayMessageTest, HeaderWaitsForItsBodyOnlyWhenTheBodyIsHere) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::deque<std::string> pieces;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"body read with the header", {ok + "hello"}, {ok + "hello"}},
      {"no body", {"HTTP/1.1 204 No Content\r\n\r\n"}, {"HTTP/1.1 204 No Content\r\n\r\n"}},
      {"body still to come", {ok, "hello"}, {ok, "hello"}},
      {"body partly here", {ok + "he", "llo"}, {ok + "he", "llo"}},
      // Chunk framing may need another read to finish, so the header never waits for it.
      {"chunked", {chunked + "5\r\nhello\r\n0\r\n\r\n"}, {chunked, "5\r\nhello\r\n", "0\r\n\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Relay<ResponseParser>(c.pieces).writes, c.writes);
  }
}

TEST(RelayMessageTest, RequestHeaderGoesOutBeforeTheBodyIsRead) {
  // A client that sent "Expect: 100-continue" sends its body only once the server has answered
  // the header, so the header must be on its way before the relay waits for the body.
  const std::string head = "PUT /x HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
  const auto relayed = Relay<RequestParser>({head, "abc"});
  EXPECT_EQ(relayed.writes, (std::vector<std::string>{head, "abc"}));
  ASSERT_EQ(relayed.writes_at_read.size(), 2u);
  EXPECT_EQ(relayed.writes_at_read[1], 1u) << "the body was read before the header went out";
}

}  // namespace
}  // namespace zerran::proxy::http
