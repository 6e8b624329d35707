#pragma once
// The texts of the HTTP disguise: the request a client sends before its first bytes and the
// response a server sends before its own, made from the settings record, and the check of the
// head that the other side sent.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "zerran-core/common/errors/errors.h"

namespace zerran::core::transport::internet::headers::http {
class RequestConfig;
class ResponseConfig;
}  // namespace zerran::core::transport::internet::headers::http

namespace zerran::transport::internet::headers::http {

using RequestConfig = core::transport::internet::headers::http::RequestConfig;
using ResponseConfig = core::transport::internet::headers::http::ResponseConfig;

// A head ends with an empty line; one longer than this is not waited for.
inline constexpr std::size_t kMaxHeadSize = 8192;
inline constexpr std::string_view kHeadEnd = "\r\n\r\n";

// What the server answers to a head that is not an HTTP request before it ends the connection.
inline constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";

// "<method> <path> HTTP/<version>", then one line per header with one of its values, then an
// empty line. Unset fields give GET, "/" and 1.1; where a field lists several values one is picked
// at random per connection.
std::string RequestHead(const RequestConfig& config);
// "HTTP/<version> <code> <reason>", then the headers as above, a "Date" line with `now` unless the
// settings name one, and an empty line. Unset fields give 1.1 and "200 OK".
std::string ResponseHead(const ResponseConfig& config, std::chrono::system_clock::time_point now);

// Whether `head` (up to and with its empty line) starts with an HTTP request line or a status
// line: "invalid HTTP request header" / "invalid HTTP response header" otherwise.
Result<void> CheckRequestHead(std::string_view head);
Result<void> CheckResponseHead(std::string_view head);

}  // namespace zerran::transport::internet::headers::http
