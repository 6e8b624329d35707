// The HTTP proxy's request reading on arbitrary bytes: requests parsed one after another from one
// stream (as on a kept-alive connection), their targets, credentials and hop-by-hop headers, and
// their bodies relayed. The first byte picks the size of each read from the stream, so messages
// are cut at every place. Checked: the reader never holds more than a header's limit and one read,
// upstream targets are in origin form, Host survives the hop-by-hop removal, and a relayed body
// with a length is relayed whole; a request whose body length cannot be known ends the stream.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/field.hpp>

#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/protocol/http/host.h"
#include "zerran-core/proxy/http/basic_auth.h"
#include "zerran-core/proxy/http/message_reader.h"
#include "zerran-core/proxy/http/message_writer.h"
#include "zerran-core/proxy/http/request_target.h"

#include "support.h"

namespace {

using namespace zerran;
using fuzz::Check;
using namespace zerran::proxy::http;
namespace buf = common::buf;

// The input, served in reads of a fixed size.
class CountingSink final : public buf::Writer {
 public:
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override {
    total += static_cast<std::uint64_t>(buf::Len(mb));
    co_return Result<void>{};
  }
  std::uint64_t total = 0;
};

boost::asio::awaitable<void> ReadRequests(std::span<const std::uint8_t> data, std::size_t step) {
  MessageReader in(std::make_shared<fuzz::StepSource>(data, step));
  for (int i = 0; i < 8; ++i) {
    auto parser = NewParser<RequestParser>();
    auto header = co_await in.ReadHeader(*parser);
    Check(in.Buffered() <= kHeaderLimit + MessageReader::kReadSize, "the reader holds at most a header and a read");
    if (!header) co_return;
    auto& req = parser->get();
    if (auto target = ParseRequestTarget(req.method_string(), req.target())) {
      const std::string uri = target->RequestURI();
      Check(!uri.empty() && (uri.front() == '/' || uri == "*"), "upstream targets are in origin form");
      if (!target->host.empty()) (void)common::protocol::http::ParseHost(target->host, 80);
    }
    if (auto it = req.find(boost::beast::http::field::proxy_authorization); it != req.end()) {
      (void)ParseBasicAuth(it->value());
    }
    // The server answers 400 and closes here.
    if (!BodyLengthKnown(*parser)) co_return;
    const auto length = parser->content_length();
    const bool had_host = req.find(boost::beast::http::field::host) != req.end();
    RemoveHopByHopKeepingFraming(*parser);
    Check(!had_host || req.find(boost::beast::http::field::host) != req.end(), "no Connection header removes Host");
    CountingSink sink;
    if (!co_await RelayMessage(in, *parser, sink)) co_return;
    if (length) Check(sink.total >= *length, "a body of known length is relayed whole");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % MessageReader::kReadSize;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, ReadRequests({data + 1, size - 1}, step), boost::asio::detached);
  io.run();
  return 0;
}
