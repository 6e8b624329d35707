#include "zerran-core/proxy/http/message_writer.h"

#include <array>
#include <utility>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>

#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/proxy/http/errors.h"

namespace zerran::proxy::http {

namespace {

// Appends what the serializer has to `out` until it is done or needs more body.
template <bool isRequest, typename Body>
Result<void> Serialize(beast_http::serializer<isRequest, Body>& sr, common::buf::MultiBuffer& out) {
  while (!sr.is_done()) {
    boost::system::error_code ec;
    std::size_t n = 0;
    sr.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      for (const auto b : boost::beast::buffers_range_ref(buffers)) {
        common::buf::MergeBytes(out, {static_cast<const std::uint8_t*>(b.data()), b.size()});
        n += b.size();
      }
    });
    if (ec == beast_http::error::need_buffer) break;
    if (ec) return unexpected(NewError("failed to serialize message: ", ec.message()));
    sr.consume(n);
  }
  return {};
}

boost::asio::awaitable<Result<void>> WritePending(common::buf::MultiBuffer& pending, common::buf::Writer& out) {
  if (common::buf::IsEmpty(pending)) co_return Result<void>{};
  co_return co_await out.WriteMultiBuffer(std::exchange(pending, {}));
}

}  // namespace

template <bool isRequest, typename Body>
boost::asio::awaitable<Result<void>> WriteSerialized(beast_http::serializer<isRequest, Body>& sr,
                                                     common::buf::Writer& out) {
  common::buf::MultiBuffer mb;
  if (auto s = Serialize(sr, mb); !s) co_return s;
  co_return co_await WritePending(mb, out);
}

template <bool isRequest>
boost::asio::awaitable<Result<void>> RelayMessage(MessageReader& in,
                                                  beast_http::parser<isRequest, beast_http::buffer_body>& parser,
                                                  common::buf::Writer& out,
                                                  common::signal::ActivityUpdater* activity) {
  // Parser and serializer share the message, so the body passes through one buffer, the way the
  // library's relay pattern works.
  auto& body = parser.get().body();
  body.data = nullptr;
  body.size = 0;
  body.more = true;
  beast_http::serializer<isRequest, beast_http::buffer_body> sr{parser.get()};
  sr.split(true);
  common::buf::MultiBuffer pending;
  if (auto s = Serialize(sr, pending); !s) co_return s;
  // The header goes first on its own while its body is still to come: a client that waits for
  // "100 Continue" sends no body before the server has seen the header. A message without a body,
  // or whose body is already here (a length-framed one: reading it cannot wait), goes out in one
  // write with its header.
  const bool body_here = parser.is_done() || (!parser.chunked() && in.Buffered() > 0);
  if (!body_here) {
    if (auto w = co_await WritePending(pending, out); !w) co_return w;
    if (activity != nullptr) activity->Update();
  }
  std::array<char, MessageReader::kReadSize> chunk;
  for (;;) {
    if (!parser.is_done()) {
      body.data = chunk.data();
      body.size = chunk.size();
      if (auto r = co_await in.ReadSomeBody(parser); !r) co_return r;
      const std::size_t got = chunk.size() - body.size;
      body.data = got > 0 ? chunk.data() : nullptr;
      body.size = got;
      body.more = !parser.is_done();
    } else {
      body.data = nullptr;
      body.size = 0;
      body.more = false;
    }
    if (auto s = Serialize(sr, pending); !s) co_return s;
    if (auto w = co_await WritePending(pending, out); !w) co_return w;
    if (activity != nullptr) activity->Update();
    if (sr.is_done()) co_return Result<void>{};
  }
}

template boost::asio::awaitable<Result<void>> WriteSerialized(beast_http::serializer<false, beast_http::empty_body>&,
                                                              common::buf::Writer&);
template boost::asio::awaitable<Result<void>> RelayMessage(MessageReader&,
                                                           beast_http::parser<true, beast_http::buffer_body>&,
                                                           common::buf::Writer&, common::signal::ActivityUpdater*);
template boost::asio::awaitable<Result<void>> RelayMessage(MessageReader&,
                                                           beast_http::parser<false, beast_http::buffer_body>&,
                                                           common::buf::Writer&, common::signal::ActivityUpdater*);

}  // namespace zerran::proxy::http
