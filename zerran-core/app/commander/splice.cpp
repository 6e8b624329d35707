/*
 * Carries bytes both ways between a routed link and one end of a socket pair. Splice runs two
 * halves side by side on one socket. LinkToSocket shuts down the sending side when the link has no
 * more data, and SocketToLink closes the link's writer and interrupts its reader when the socket
 * ends, which releases the other half.
 */
#include "zerran-core/app/commander/splice.h"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "zerran-core/common/buf/buffer.h"

namespace zerran::app::commander {
namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
// Errors come back as values, so the loops can finish their closing steps without catching
// exceptions.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> LinkToSocket(Socket& socket, common::buf::Reader& reader) {
  for (;;) {
    auto mb = co_await reader.ReadMultiBuffer();
    if (!mb) break;
    for (auto& b : *mb) {
      if (b.IsEmpty()) continue;
      auto bytes = b.Bytes();
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), kTuple);
      if (ec) co_return;
    }
  }
  // The link is done sending: tell the peer, which then closes its side and ends the other half.
  boost::system::error_code ignored;
  socket.shutdown(Socket::shutdown_send, ignored);
}

asio::awaitable<void> SocketToLink(Socket& socket, const transport::Link& link) {
  for (;;) {
    auto b = common::buf::Buffer::New();
    auto space = b.Extend(common::buf::Size);
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(space.data(), space.size()), kTuple);
    if (ec) break;
    // Extend claimed the whole buffer; this keeps the n bytes read, so a read of 100 leaves a
    // buffer of 100.
    b.Resize(0, static_cast<std::int32_t>(n));
    common::buf::MultiBuffer mb;
    mb.push_back(std::move(b));
    if (!co_await link.writer->WriteMultiBuffer(std::move(mb))) break;
  }
  if (auto* c = dynamic_cast<common::Closable*>(link.writer.get())) (void)c->Close();
  // Nothing can answer any more: stop the half that waits on the link's reader.
  if (auto* i = dynamic_cast<common::Interruptible*>(link.reader.get())) i->Interrupt();
}

}  // namespace

asio::awaitable<void> Splice(int fd, transport::Link link) {
  Socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  socket.assign(asio::local::stream_protocol(), fd, ec);
  // The socket did not take the descriptor, so it must be closed by hand.
  if (ec) {
    ::close(fd);
    co_return;
  }
  using namespace asio::experimental::awaitable_operators;
  // The && waits for both halves, so the socket stays open until neither uses it.
  co_await (LinkToSocket(socket, *link.reader) && SocketToLink(socket, link));
  socket.close(ec);
}

}  // namespace zerran::app::commander
