/*
 * Lets tests speak HTTP to a proxy Server over loopback TCP while a scripted coroutine plays the
 * destination. Connect builds the server, accepts the client and queues Process; when Process
 * dispatches, FakeDispatcher joins it to the responder through two crossed pipes. The client
 * helpers and WaitProcess run the same io_context on the calling thread, so server and responder
 * advance only inside those calls. Process's outcome reaches WaitProcess through the shared result
 * member.
 */
#include "fixture.h"

#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/net/socket_addr.h"
#include "zerran-core/transport/internet/socket_connection.h"

namespace zerran::proxy::http::test {
namespace {

// Whether `text` holds a whole request: header, then the body its framing announces.
bool RequestComplete(const std::string& text) {
  const std::size_t header_end = text.find("\r\n\r\n");
  if (header_end == std::string::npos) return false;
  const std::string header = text.substr(0, header_end);
  const std::size_t body = header_end + 4;
  // Chunked framing is tested first and so wins over a Content-Length. Both headers are matched by
  // exact spelling and case.
  if (header.find("Transfer-Encoding: chunked") != std::string::npos) return text.ends_with("0\r\n\r\n");
  if (const std::size_t cl = header.find("Content-Length: "); cl != std::string::npos) {
    // 16 is the length of "Content-Length: ", and stoul stops at the first character that is no
    // digit. With a length of 5 and "hel" received, 3 >= 5 is false and the caller reads on.
    return text.size() - body >= std::stoul(header.substr(cl + 16));
  }
  return true;
}

}  // namespace

asio::awaitable<void> Echo(transport::Link link) {
  for (;;) {
    auto mb = co_await link.reader->ReadMultiBuffer();
    if (!mb) break;
    // A failed write means the other side no longer takes data, so the loop leaves without
    // closing; a finished read falls through to the close.
    if (!co_await link.writer->WriteMultiBuffer(std::move(*mb))) co_return;
  }
  (void)common::Close(*link.writer);
}

// Two reads are needed because the first returns as soon as the proxy has written something, such
// as the request; the second then stays pending.
asio::awaitable<void> Silent(transport::Link link) {
  // Holds both ends without touching them until the other side interrupts them.
  (void)co_await link.reader->ReadMultiBuffer();
  (void)co_await link.reader->ReadMultiBuffer();
}

namespace {

asio::awaitable<void> AnswerOne(std::string response, bool close, std::shared_ptr<std::vector<std::string>> requests,
                                transport::Link link) {
  std::string request;
  while (!RequestComplete(request)) {
    auto mb = co_await link.reader->ReadMultiBuffer();
    // If the request side ends early, what has arrived is still recorded and answered.
    if (!mb) break;
    request += common::buf::String(*mb);
  }
  // Recorded before the answer is written, so a test that has seen the response can already look
  // up the request.
  requests->push_back(request);
  common::buf::MultiBuffer out;
  common::buf::MergeBytes(out, {reinterpret_cast<const std::uint8_t*>(response.data()), response.size()});
  (void)co_await link.writer->WriteMultiBuffer(std::move(out));
  if (close) (void)common::Close(*link.writer);
  // Keeps the request side open until the proxy is done with it.
  while (co_await link.reader->ReadMultiBuffer()) {
  }
}

}  // namespace

Responder Answer(std::string response, bool close, std::shared_ptr<std::vector<std::string>> requests) {
  // The coroutine gets copies: a capturing coroutine lambda would refer to the Responder object.
  return [=](transport::Link link) { return AnswerOne(response, close, requests, std::move(link)); };
}

asio::awaitable<Result<transport::Link>> FakeDispatcher::Dispatch(common::Context ctx, common::net::Destination dest) {
  dests.push_back(dest);
  contexts.push_back(ctx);
  auto up = transport::pipe::New();
  auto down = transport::pipe::New();
  auto executor = co_await asio::this_coro::executor;
  // The responder reads what the server writes to up and answers into down; the server gets the
  // opposite ends. Spawning it lets Dispatch return the link without waiting for an answer.
  asio::co_spawn(executor, responder(transport::Link{up.reader, down.writer}), asio::detached);
  co_return transport::Link{down.reader, up.writer};
}

features::policy::Session ShortSession() {
  features::policy::Session s;
  s.Timeouts = {.Handshake = 300ms, .ConnectionIdle = 150ms, .UplinkOnly = 100ms, .DownlinkOnly = 100ms};
  s.Buffer.PerConnection = -1;
  return s;
}

tcp::socket HttpServerTest::Connect(const core::proxy::http::ServerConfig& config, features::policy::Session policy) {
  server = std::make_shared<Server>(config, std::make_shared<FixedPolicy>(policy));
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  std::optional<tcp::socket> accepted;
  acceptor.async_accept([&](boost::system::error_code ec, tcp::socket s) {
    if (!ec) accepted.emplace(std::move(s));
  });
  // The blocking connect succeeds although the accept handler has not run yet, because the kernel
  // completes the handshake for a listening socket.
  client.connect(acceptor.local_endpoint());
  io.restart();
  // Gives the accept handler at most 1000 turns of 10 ms, about ten seconds, before the test is
  // marked as failed.
  for (int i = 0; i < 1000 && !accepted; ++i) io.run_one_for(10ms);
  EXPECT_TRUE(accepted.has_value());
  if (!accepted) return client;

  inbound->source = common::net::DestinationFromAddr(client.local_endpoint());
  auto ctx = common::session::ContextWithInbound(common::session::ContextWithID(common::Context(), 7), inbound);
  auto conn = transport::internet::NewSocketConnection(std::move(*accepted));
  asio::co_spawn(io, server->Process(ctx, common::net::Network::TCP, conn, dispatcher),
                 [this, conn](std::exception_ptr e, Result<void> r) {
                   // An exception from Process leaves through whichever helper is running the
                   // io_context at that moment.
                   if (e) std::rethrow_exception(e);
                   // Setting the result releases WaitProcess. The close after it gives the client
                   // its end of stream, which ReadToEnd needs in order to return.
                   result = std::move(r);
                   (void)conn->Close();
                 });
  return client;
}

void HttpServerTest::Write(tcp::socket& client, std::string_view text) {
  // The text is copied into the coroutine's parameter, so the buffer stays valid while the write
  // is pending.
  zerran::testing::RunCoro(io, [](tcp::socket& c, std::string t) -> asio::awaitable<bool> {
    auto [ec, n] = co_await asio::async_write(c, asio::buffer(t), kTuple);
    co_return !ec;
  }(client, std::string(text)));
}

std::string HttpServerTest::ReadExactly(tcp::socket& client, std::size_t n) {
  auto got = zerran::testing::RunCoro(io, [](tcp::socket& c, std::size_t n) -> asio::awaitable<std::string> {
    std::string data(n, '\0');
    auto [ec, got] = co_await asio::async_read(c, asio::buffer(data), kTuple);
    // A connection that ends early gives a shorter string: with n of 10 and 4 bytes received, the
    // result has 4 and no zero padding.
    data.resize(got);
    co_return data;
  }(client, n));
  return got.value_or("");
}

std::string HttpServerTest::ReadToEnd(tcp::socket& client) {
  auto got = zerran::testing::RunCoro(io, [](tcp::socket& c) -> asio::awaitable<std::string> {
    std::string data;
    std::array<char, 4096> chunk;
    for (;;) {
      auto [ec, n] = co_await c.async_read_some(asio::buffer(chunk), kTuple);
      data.append(chunk.data(), n);
      if (ec) co_return data;
    }
  }(client));
  return got.value_or("");
}

// One read may take in more than one response; the surplus stays in read_buffer for the next call.
// ReadExactly and ReadToEnd do not look there, so mixing them with this on one client can miss
// bytes.
bhttp::response<bhttp::string_body> HttpServerTest::ReadResponse(tcp::socket& client) {
  auto got = zerran::testing::RunCoro(
      io, [](tcp::socket& c, boost::beast::flat_buffer& b) -> asio::awaitable<bhttp::response<bhttp::string_body>> {
        bhttp::response<bhttp::string_body> res;
        auto [ec, n] = co_await bhttp::async_read(c, b, res, kTuple);
        EXPECT_FALSE(ec) << ec.message();
        co_return res;
      }(client, read_buffer));
  return got.value_or(bhttp::response<bhttp::string_body>{});
}

const Result<void>& HttpServerTest::WaitProcess(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  io.restart();
  while (!result && std::chrono::steady_clock::now() < deadline) {
    if (io.run_one_until(deadline) == 0 && io.stopped()) break;
  }
  if (!result) {
    ADD_FAILURE() << "Process did not end in time";
    // Stores an error so that the reference returned below refers to a real value even after a
    // timeout.
    result = unexpected(Error("test", "Process did not end in time"));
  }
  return *result;
}

void HttpServerTest::TearDown() {
  EXPECT_TRUE(zerran::testing::RunUntilIdle(io)) << "jobs still running after the test";
}

}  // namespace zerran::proxy::http::test
