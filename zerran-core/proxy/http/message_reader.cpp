#include "zerran-core/proxy/http/message_reader.h"

#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "zerran-core/common/buf/errors.h"
#include "zerran-core/proxy/http/errors.h"

namespace zerran::proxy::http {
namespace {

using common::errors::Errc;
using common::errors::Sentinel;

Error ParseError(const boost::system::error_code& ec) { return NewError(ec.message()); }

// Servers that end header lines with a bare LF (the block outbound's own response among them) are
// read as if they had sent CRLF, as lenient HTTP clients do; the parser accepts only CRLF. Only the
// header is touched, never the body behind it.
// False when the longer header no longer fits the buffer.
bool NormalizeHeaderLineEnds(boost::beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  const std::string_view in(static_cast<const char*>(data.data()), data.size());
  std::size_t end = in.size();
  bool bare = false;
  for (std::size_t i = 0, line = 0; i < in.size(); ++i) {
    if (in[i] != '\n') continue;
    const bool cr = i > 0 && in[i - 1] == '\r';
    bare |= !cr;
    if (i - line == (cr ? 1u : 0u)) {  // an empty line ends the header
      end = i + 1;
      break;
    }
    line = i + 1;
  }
  if (!bare) return true;
  std::string fixed;
  fixed.reserve(in.size() + 64);
  for (std::size_t i = 0; i < end; ++i) {
    if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) fixed.push_back('\r');
    fixed.push_back(in[i]);
  }
  fixed.append(in.substr(end));
  if (fixed.size() > buffer.max_size()) return false;
  buffer.consume(buffer.size());
  boost::asio::buffer_copy(buffer.prepare(fixed.size()), boost::asio::buffer(fixed));
  buffer.commit(fixed.size());
  return true;
}

}  // namespace

// A header may grow to the limit; one more read is the most that can sit behind it.
MessageReader::MessageReader(std::shared_ptr<common::buf::ByteReader> source)
    : source_(std::move(source)), buffer_(kHeaderLimit + kReadSize) {}

boost::asio::awaitable<Result<void>> MessageReader::Fill() {
  // The parser refuses a header before the buffer is full; a body part never needs this much.
  if (buffer_.size() + kReadSize > buffer_.max_size()) co_return unexpected(NewError("message part too large"));
  auto space = buffer_.prepare(kReadSize);
  auto n = co_await source_->Read({static_cast<std::uint8_t*>(space.data()), space.size()});
  if (!n) co_return unexpected(std::move(n.error()));
  buffer_.commit(*n);
  co_return Result<void>{};
}

template <bool isRequest>
boost::asio::awaitable<Result<void>> MessageReader::ReadHeader(beast_http::basic_parser<isRequest>& parser) {
  for (;;) {
    if (buffer_.size() > 0) {
      if constexpr (!isRequest) {
        if (!NormalizeHeaderLineEnds(buffer_)) co_return unexpected(NewError("message part too large"));
      }
      boost::system::error_code ec;
      buffer_.consume(parser.put(buffer_.data(), ec));
      if (!ec && parser.is_header_done()) co_return Result<void>{};
      if (ec && ec != beast_http::error::need_more) co_return unexpected(ParseError(ec));
    }
    auto filled = co_await Fill();
    if (!filled) {
      if (common::buf::IsEOF(filled.error()) && (parser.got_some() || buffer_.size() > 0)) {
        co_return unexpected(Sentinel(Errc::unexpected_eof));
      }
      co_return filled;
    }
  }
}

template <bool isRequest>
boost::asio::awaitable<Result<void>> MessageReader::ReadSomeBody(
    beast_http::parser<isRequest, beast_http::buffer_body>& parser) {
  const auto& body = parser.get().body();
  const std::size_t room = body.size;
  bool need_more = buffer_.size() == 0;
  while (!parser.is_done()) {
    if (need_more) {
      auto filled = co_await Fill();
      if (!filled) {
        if (!common::buf::IsEOF(filled.error())) co_return filled;
        // Only a body that runs to the end of the stream may end here.
        boost::system::error_code ec;
        parser.put_eof(ec);
        if (ec) co_return unexpected(Sentinel(Errc::unexpected_eof));
        break;
      }
    }
    boost::system::error_code ec;
    const std::size_t n = parser.put(buffer_.data(), ec);
    buffer_.consume(n);
    if (ec == beast_http::error::need_buffer) break;
    if (ec && ec != beast_http::error::need_more) co_return unexpected(ParseError(ec));
    if (body.size < room) break;
    // A cut chunk header waits for the rest of it, with what is buffered kept in front.
    need_more = ec == beast_http::error::need_more || n == 0 || buffer_.size() == 0;
  }
  co_return Result<void>{};
}

common::buf::MultiBuffer MessageReader::TakeBuffered() {
  common::buf::MultiBuffer mb;
  const auto data = buffer_.data();
  common::buf::MergeBytes(mb, {static_cast<const std::uint8_t*>(data.data()), data.size()});
  buffer_.consume(data.size());
  return mb;
}

void MessageReader::Release() {
  buffer_.clear();
  buffer_.shrink_to_fit();
}

template boost::asio::awaitable<Result<void>> MessageReader::ReadHeader(beast_http::basic_parser<true>&);
template boost::asio::awaitable<Result<void>> MessageReader::ReadHeader(beast_http::basic_parser<false>&);
template boost::asio::awaitable<Result<void>> MessageReader::ReadSomeBody(
    beast_http::parser<true, beast_http::buffer_body>&);
template boost::asio::awaitable<Result<void>> MessageReader::ReadSomeBody(
    beast_http::parser<false, beast_http::buffer_body>&);

}  // namespace zerran::proxy::http
