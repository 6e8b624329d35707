#pragma once
// The block outbound: drops a connection, optionally after a fixed HTTP refusal to the client.
#include <cstdint>
#include <memory>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/proxy/proxy.h"

namespace zerran::core::proxy::blackhole {
class Config;
}

namespace zerran::proxy::blackhole {

// What the client gets before the link is cut.
class Response {
 public:
  virtual ~Response() = default;
  // Writes the response; returns how many bytes were written.
  virtual boost::asio::awaitable<std::int32_t> WriteTo(common::buf::Writer& writer) const = 0;
};

// Nothing at all.
class NoneResponse final : public Response {
 public:
  boost::asio::awaitable<std::int32_t> WriteTo(common::buf::Writer& writer) const override;
};

// A "403 Forbidden" that tells browsers to cache the refusal for an hour.
class HTTPResponse final : public Response {
 public:
  // LF line ends on purpose: it is what clients of this outbound have always received.
  static constexpr std::string_view kBytes =
      "HTTP/1.1 403 Forbidden\n"
      "Connection: close\n"
      "Cache-Control: max-age=3600, public\n"
      "Content-Length: 0\n"
      "\n\n";
  static_assert(kBytes.size() == 97);

  boost::asio::awaitable<std::int32_t> WriteTo(common::buf::Writer& writer) const override;
};

class Handler final : public proxy::Outbound {
 public:
  explicit Handler(std::shared_ptr<const Response> response) : response_(std::move(response)) {}

  // Writes the response, gives it a second to reach the client when there was one, then
  // interrupts the link's writer. The link's reader is never read.
  boost::asio::awaitable<Result<void>> Process(common::Context ctx, transport::Link link,
                                               std::shared_ptr<transport::internet::Dialer> dialer) override;

 private:
  std::shared_ptr<const Response> response_;
};

// The response a configuration names: none when it names none; an unknown record is an error.
Result<std::shared_ptr<const Response>> GetInternalResponse(const core::proxy::blackhole::Config& config);

Result<std::shared_ptr<Handler>> New(const common::Context& ctx, const core::proxy::blackhole::Config& config);

}  // namespace zerran::proxy::blackhole
