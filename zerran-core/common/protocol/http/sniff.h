#pragma once
// Recognises the start of a plain HTTP request and finds the host it names. Kept free of any HTTP
// library so that the dispatcher can include it cheaply.
#include <cstdint>
#include <span>
#include <string>

#include "zerran-core/common/errors/errors.h"

namespace zerran::common::protocol::http {

enum class Version : std::uint8_t { HTTP1 = 0, HTTP2 = 1 };

class SniffHeader {
 public:
  SniffHeader(Version version, std::string host) : version_(version), host_(std::move(host)) {}

  // "http1", "http2", or "unknown" for any other version.
  std::string Protocol() const;
  // The host named by the request, lower case, without its port.
  std::string Domain() const { return host_; }

 private:
  Version version_;
  std::string host_;
};

// The request's method must start the payload; a "Host" header then gives the domain.
// Errc::no_clue when more bytes may still decide (a cut method, no host line yet);
// "not an HTTP method" when the payload is something else.
Result<SniffHeader> SniffHTTP(std::span<const std::uint8_t> payload);

}  // namespace zerran::common::protocol::http
