#pragma once
// Writing HTTP/1.x messages with the HTTP library's serializer, and relaying a parsed message
// (header, then the body as it arrives) from a MessageReader to a MultiBuffer writer.
#include <boost/beast/http/serializer.hpp>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/protocol/http/headers.h"
#include "zerran-core/common/signal/timer.h"
#include "zerran-core/proxy/http/message_reader.h"

namespace zerran::proxy::http {

// Writes what the serializer has until it is done or needs more body.
template <bool isRequest, typename Body>
boost::asio::awaitable<Result<void>> WriteSerialized(beast_http::serializer<isRequest, Body>& sr,
                                                     common::buf::Writer& out);

// Writes a message that has its whole body.
template <bool isRequest, typename Body>
boost::asio::awaitable<Result<void>> WriteMessage(beast_http::message<isRequest, Body>& msg,
                                                  common::buf::Writer& out) {
  beast_http::serializer<isRequest, Body> sr{msg};
  co_return co_await WriteSerialized(sr, out);
}

// Writes the parser's message as it stands (its header read, headers possibly changed), then
// moves its body from `in` to `out` piece by piece. Read and write failures come back as they are.
// Each piece written is reported to `activity` when there is one.
template <bool isRequest>
boost::asio::awaitable<Result<void>> RelayMessage(MessageReader& in,
                                                  beast_http::parser<isRequest, beast_http::buffer_body>& parser,
                                                  common::buf::Writer& out,
                                                  common::signal::ActivityUpdater* activity = nullptr);

// Drops the hop-by-hop headers of a parsed header. The transfer framing is among them, but the
// body is relayed decoded, so the framing it needs on the next hop is set again.
template <typename Parser>
void RemoveHopByHopKeepingFraming(Parser& parser) {
  const bool chunked = parser.chunked();
  const auto length = parser.content_length();
  common::protocol::http::RemoveHopByHopHeaders(parser.get().base());
  if (chunked) {
    parser.get().chunked(true);
  } else if (length) {
    parser.get().content_length(*length);
  }
}

}  // namespace zerran::proxy::http
