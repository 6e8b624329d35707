/*
 * Checks NewConnection, which joins a separate writer and reader into one connection offering both
 * byte and MultiBuffer calls. The names are seen from the far side: what is written to the
 * connection goes to its input, and what is read comes from its output. Pipes and in-memory
 * containers stand behind the two, and RunCoro drives each coroutine to its end on a local
 * io_context. The close test follows a shutdown through writer, reader and hook, then checks that
 * later calls fail with closed_pipe.
 */
#include "zerran-core/common/net/connection.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/common/buf/container.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::common::net {
namespace {

using boost::asio::awaitable;
using zerran::testing::RunCoro;

// Gives a view, not a copy: the text has to outlive the call that uses it.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Fails on purpose, so that a test can see the error come back out of the connection's Close, and
// counts its calls to show that it ran once.
class Hook final : public Closable {
 public:
  Result<void> Close() override {
    ++closes;
    return unexpected(Error("test", "hook failed"));
  }
  int closes = 0;
};

// A MultiBuffer writer that counts what reached it.
class CountingWriter final : public buf::Writer, public Closable {
 public:
  // Adds up bytes, not calls, so a total of 0 shows that no data got through.
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override {
    received += buf::Len(mb);
    co_return Result<void>{};
  }
  Result<void> Close() override {
    closed = true;
    return {};
  }
  std::int32_t received = 0;
  bool closed = false;
};

// The pipes are named from the connection's side: it writes into "up" and reads from "down", while
// the test holds the opposite ends.
TEST(ConnectionTest, BytesGoThroughThePipesBothWays) {
  boost::asio::io_context io;
  auto [up_r, up_w] = transport::pipe::New();
  auto [down_r, down_w] = transport::pipe::New();
  auto conn = NewConnection(ConnectionInputMulti(up_w), ConnectionOutputMulti(down_r));

  // Too long for one buffer: the write reaches the pipe as three buffers whose lengths still add
  // up to 5000.
  std::string payload(5000, 'x');
  auto n = RunCoro(io, conn->Write(Bytes(payload)));
  // There are two layers to check: n says whether the coroutine ran to a result, *n whether the
  // write itself succeeded. Only then may **n, the byte count, be read.
  ASSERT_TRUE(n && *n);
  EXPECT_EQ(**n, 5000u);
  auto sent = RunCoro(io, up_r->ReadMultiBuffer());
  ASSERT_TRUE(sent && *sent);
  EXPECT_EQ(buf::Len(**sent), 5000);
  EXPECT_EQ((*sent)->size(), 3u);

  buf::MultiBuffer reply;
  buf::MergeBytes(reply, Bytes("hello world"));
  ASSERT_TRUE(*RunCoro(io, down_w->WriteMultiBuffer(std::move(reply))));
  // Room for 5 of the 11 bytes sent. The connection has to keep the other 6 and hand them out on
  // the next read, even though that one is a MultiBuffer read.
  std::vector<std::uint8_t> out(5);
  auto first = RunCoro(io, conn->Read(out));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(**first)), "hello");
  auto rest = RunCoro(io, conn->ReadMultiBuffer());
  ASSERT_TRUE(rest && *rest);
  EXPECT_EQ(buf::String(**rest), " world");
}

// Here both sides are given through the byte options, yet ReadMultiBuffer has to work as well. The
// container serves as source and sink alike.
TEST(ConnectionTest, ByteSidesAreWrapped) {
  boost::asio::io_context io;
  buf::MultiBuffer content;
  buf::MergeBytes(content, Bytes("abc"));
  auto source = std::make_shared<buf::MultiBufferContainer>(std::move(content));
  auto sink = std::make_shared<buf::MultiBufferContainer>();
  auto conn = NewConnection(ConnectionInput(sink), ConnectionOutput(source));
  ASSERT_TRUE(*RunCoro(io, conn->Write(Bytes("xyz"))));
  EXPECT_EQ(buf::String(sink->Content()), "xyz");
  auto mb = RunCoro(io, conn->ReadMultiBuffer());
  ASSERT_TRUE(mb && *mb);
  EXPECT_EQ(buf::String(**mb), "abc");
}

// Both buffers enter the pipe in one write, and the 100-byte target could hold all 11 bytes. Read
// must still return 5 and then 6, since joining them would lose the datagram boundary.
TEST(ConnectionTest, DatagramOutputGivesOneDatagramPerRead) {
  boost::asio::io_context io;
  auto [r, w] = transport::pipe::New();
  buf::MultiBuffer two;
  buf::Buffer a = buf::Buffer::New();
  a.WriteString("first");
  buf::Buffer b = buf::Buffer::New();
  b.WriteString("second");
  two.push_back(std::move(a));
  two.push_back(std::move(b));
  ASSERT_TRUE(*RunCoro(io, w->WriteMultiBuffer(std::move(two))));
  auto conn = NewConnection(ConnectionOutputMultiUDP(r));
  std::vector<std::uint8_t> out(100);
  for (std::string want : {"first", "second"}) {
    auto n = RunCoro(io, conn->Read(out));
    ASSERT_TRUE(n && *n);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(**n)), want);
  }
}

TEST(ConnectionTest, WritingAfterCloseFailsAndReleasesTheBuffers) {
  boost::asio::io_context io;
  auto [r, w] = transport::pipe::New();
  auto writer = std::make_shared<CountingWriter>();
  auto hook = std::make_shared<Hook>();
  auto conn = NewConnection(ConnectionInputMulti(writer), ConnectionOutputMulti(r), ConnectionOnClose(hook));

  auto closed = conn->Close();
  // The hook's failure is reported, but it doesn't keep the writer and reader from being closed.
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Text(), "test: hook failed");
  EXPECT_EQ(hook->closes, 1);
  EXPECT_TRUE(writer->closed);
  // The reader was interrupted: its pipe is broken for the writer too.
  buf::MultiBuffer more;
  buf::MergeBytes(more, Bytes("more"));
  auto pipe_write = RunCoro(io, w->WriteMultiBuffer(std::move(more)));
  // The coroutine finishes normally, so the outer value is there; it is the inner Result that
  // carries the failure.
  ASSERT_TRUE(pipe_write && !*pipe_write);
  auto read = RunCoro(io, conn->ReadMultiBuffer());
  ASSERT_TRUE(read && !*read);
  EXPECT_TRUE(errors::Is(read->error(), errors::Errc::closed_pipe));

  auto n = RunCoro(io, conn->Write(Bytes("late")));
  ASSERT_TRUE(n && !*n);
  EXPECT_TRUE(errors::Is(n->error(), errors::Errc::closed_pipe));

  buf::MultiBuffer late;
  late.push_back(buf::Buffer::New());
  // The tail of an empty buffer is where its first byte will go, so this pointer identifies the
  // storage. It is taken before the buffer is moved away and is later compared, not read.
  const auto* storage = late[0].Tail().data();
  late[0].WriteString("late");
  auto result = RunCoro(io, conn->WriteMultiBuffer(std::move(late)));
  ASSERT_TRUE(result && !*result);
  EXPECT_TRUE(errors::Is(result->error(), errors::Errc::closed_pipe));
  // Still 0 after both late writes: they were refused before reaching the writer.
  EXPECT_EQ(writer->received, 0);
  // The Buffer went back to this thread's pool: the next one reuses its storage.
  EXPECT_EQ(buf::Buffer::New().Tail().data(), storage);
}

// A connection can be built with no options at all; its endpoints then equal a default one, with
// an unspecified address and port 0.
TEST(ConnectionTest, AddressesDefaultToZero) {
  auto plain = NewConnection();
  EXPECT_EQ(plain->LocalAddr(), ConnectionEndpoint());
  EXPECT_EQ(plain->RemoteAddr().port(), 0);
  EXPECT_TRUE(plain->RemoteAddr().address().is_unspecified());
  ConnectionEndpoint local(boost::asio::ip::make_address("127.0.0.1"), 1080);
  ConnectionEndpoint remote(boost::asio::ip::make_address("::1"), 443);
  auto set = NewConnection(ConnectionLocalAddr(local), ConnectionRemoteAddr(remote));
  EXPECT_EQ(set->LocalAddr(), local);
  EXPECT_EQ(set->RemoteAddr(), remote);
  EXPECT_TRUE(set->SetDeadline(std::chrono::system_clock::now()));
}

}  // namespace
}  // namespace zerran::common::net
