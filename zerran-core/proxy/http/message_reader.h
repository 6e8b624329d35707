#pragma once
// Reading HTTP/1.x messages from a byte stream with the HTTP library's parser. The bytes read but
// not yet parsed stay in the reader, so one reader serves all the requests of a connection, and
// what a client sent right behind a CONNECT request can be handed on.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "zerran-core/common/buf/io.h"

namespace zerran::proxy::http {

namespace beast_http = boost::beast::http;

using RequestParser = beast_http::request_parser<beast_http::buffer_body>;
using ResponseParser = beast_http::response_parser<beast_http::buffer_body>;

// The most a request or response header may take; beyond it the message is refused.
inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// A parser for one message: header limit as above, body of any length (bodies are streamed).
template <typename Parser>
std::unique_ptr<Parser> NewParser() {
  auto p = std::make_unique<Parser>();
  p->header_limit(kHeaderLimit);
  p->body_limit(boost::none);
  return p;
}

// Whether the length of a request's body can be known: a request with transfer codings whose last
// one is not chunked has none, and read as having no body its body would pass for the next request.
inline bool BodyLengthKnown(const RequestParser& parser) {
  const auto& fields = parser.get();
  return fields.find(beast_http::field::transfer_encoding) == fields.end() || parser.chunked();
}

class MessageReader {
 public:
  // Each read call asks the source for at most kReadSize bytes.
  static constexpr std::size_t kReadSize = 2048;

  explicit MessageReader(std::shared_ptr<common::buf::ByteReader> source);

  // Parses up to the end of a header. The end of the stream before the first byte is Errc::eof,
  // inside the header Errc::unexpected_eof; source failures come back as they are.
  template <bool isRequest>
  boost::asio::awaitable<Result<void>> ReadHeader(beast_http::basic_parser<isRequest>& parser);

  // Parses body bytes into the parser's buffer body (its data and size must be set) until some
  // came, the buffer is full or the message is complete.
  template <bool isRequest>
  boost::asio::awaitable<Result<void>> ReadSomeBody(beast_http::parser<isRequest, beast_http::buffer_body>& parser);

  // Bytes read from the source but not parsed yet.
  std::size_t Buffered() const { return buffer_.size(); }
  // Takes those bytes out.
  common::buf::MultiBuffer TakeBuffered();
  // Gives the read buffer's memory back once no more messages will be read (a tunnel starts).
  void Release();

 private:
  // One read call appended behind the buffered bytes.
  boost::asio::awaitable<Result<void>> Fill();

  std::shared_ptr<common::buf::ByteReader> source_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace zerran::proxy::http
