#include "zerran-core/proxy/http/message_writer.h"

#include <array>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>

#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/proxy/http/errors.h"

namespace zerran::proxy::http {

template <bool isRequest, typename Body>
boost::asio::awaitable<Result<void>> WriteSerialized(beast_http::serializer<isRequest, Body>& sr,
                                                     common::buf::Writer& out) {
  while (!sr.is_done()) {
    boost::system::error_code ec;
    common::buf::MultiBuffer mb;
    sr.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      for (const auto b : boost::beast::buffers_range_ref(buffers)) {
        common::buf::MergeBytes(mb, {static_cast<const std::uint8_t*>(b.data()), b.size()});
      }
    });
    if (ec == beast_http::error::need_buffer) break;
    if (ec) co_return unexpected(NewError("failed to serialize message: ", ec.message()));
    const auto n = static_cast<std::size_t>(common::buf::Len(mb));
    sr.consume(n);
    if (n > 0) {
      if (auto w = co_await out.WriteMultiBuffer(std::move(mb)); !w) co_return w;
    }
  }
  co_return Result<void>{};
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
  // The header goes first on its own: a client that waits for "100 Continue" sends no body
  // before the server has seen the header.
  sr.split(true);
  if (auto w = co_await WriteSerialized(sr, out); !w) co_return w;
  if (activity != nullptr) activity->Update();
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
    if (auto w = co_await WriteSerialized(sr, out); !w) co_return w;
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
