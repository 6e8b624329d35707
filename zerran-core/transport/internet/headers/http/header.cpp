/*
 * Builds the HTTP heads from settings and checks the ones received. Both builders share the
 * helpers for versions, headers and random picks, and keep no state between calls. The checks look
 * only at the first line of a head; the header lines after it are not examined.
 */
#include "zerran-core/transport/internet/headers/http/header.h"

#include <ctime>

#include "zerran-core/common/dice/dice.h"
#include "zerran-core/common/strings/ascii.h"
#include "zerran-core/transport/internet/headers/http/config.pb.h"
#include "zerran-core/transport/internet/headers/http/errors.h"

namespace zerran::transport::internet::headers::http {
namespace {

template <typename Values>
const std::string& PickOne(const Values& values) {
  // The list must not be empty, since its size bounds the roll; AppendHeaders and RequestHead both
  // test for that before calling.
  return values.Get(common::dice::Roll(values.size()));
}

template <typename Headers>
void AppendHeaders(const Headers& headers, std::string& out) {
  for (const auto& h : headers) {
    if (h.value().empty()) continue;  // nothing to say for it
    out.append(h.name()).append(": ").append(PickOne(h.value())).append("\r\n");
  }
}

std::string VersionOf(const auto& config) {
  // Gives only the number, as the callers write "HTTP/" themselves.
  return config.has_version() && !config.version().value().empty() ? config.version().value() : "1.1";
}

// The date form HTTP uses: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  // The _r form fills the local struct instead of a shared static one, so connections on different
  // threads cannot overwrite each other's date.
  gmtime_r(&seconds, &utc);
  // The usual date is 29 characters plus a terminator. Had it not fitted, strftime would return 0
  // and the text would be empty.
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, n);
}

constexpr bool IsHeadDigit(char c) { return c >= '0' && c <= '9'; }

// The first line of a head, without its line end.
std::string_view FirstLine(std::string_view head) { return head.substr(0, head.find("\r\n")); }

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    // Bytes from 0x80 up are rejected whether char is signed (negative, so below the space) or
    // unsigned (above 127).
    if (c <= ' ' || c >= 127) return false;
  }
  return true;
}

// "HTTP/" followed by a digit, a dot and a digit.
bool IsVersion(std::string_view s) {
  // The size test comes first and keeps the indexing in range. "HTTP/1.1" has exactly 8
  // characters; "HTTP/2" and "HTTP/1.10" fail.
  return s.size() == 8 && s.starts_with("HTTP/") && IsHeadDigit(s[5]) && s[6] == '.' &&
         IsHeadDigit(s[7]);
}

}  // namespace

std::string RequestHead(const RequestConfig& config) {
  std::string head;
  head.append(config.has_method() && !config.method().value().empty() ? config.method().value() : "GET");
  head.append(" ").append(config.uri().empty() ? std::string("/") : PickOne(config.uri()));
  head.append(" HTTP/").append(VersionOf(config)).append("\r\n");
  AppendHeaders(config.header(), head);
  head.append("\r\n");
  return head;
}

std::string ResponseHead(const ResponseConfig& config, std::chrono::system_clock::time_point now) {
  std::string head = "HTTP/" + VersionOf(config) + " ";
  if (config.has_status()) {
    head.append(config.status().code().empty() ? "200" : config.status().code()).append(" ");
    head.append(config.status().reason().empty() ? "OK" : config.status().reason());
  } else {
    head.append("200 OK");
  }
  head.append("\r\n");
  AppendHeaders(config.header(), head);
  bool dated = false;
  // Case is ignored, so a configured "date" also suppresses the generated line.
  for (const auto& h : config.header()) dated = dated || common::strings::EqualFold(h.name(), "Date");
  // A server's answer without a date would stand out among real ones.
  if (!dated) head.append("Date: ").append(HttpDate(now)).append("\r\n");
  head.append("\r\n");
  return head;
}

Result<void> CheckRequestHead(std::string_view head) {
  const std::string_view line = FirstLine(head);
  // For "GET /a HTTP/1.1" first is 3 and last is 6, leaving "/a" between them. A further space
  // would fall inside that middle part, where IsToken rejects it.
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  if (first == std::string_view::npos || first == last || !IsToken(line.substr(0, first)) ||
      !IsToken(line.substr(first + 1, last - first - 1)) || !IsVersion(line.substr(last + 1))) {
    return unexpected(NewError("invalid HTTP request header"));
  }
  return {};
}

Result<void> CheckResponseHead(std::string_view head) {
  const std::string_view line = FirstLine(head);
  const auto space = line.find(' ');
  // In "HTTP/1.1 200 OK" space is 8, so the line needs at least 12 characters before positions 9
  // to 11 can be read. A reason phrase is not required.
  if (space == std::string_view::npos || !IsVersion(line.substr(0, space)) || line.size() < space + 4 ||
      !IsHeadDigit(line[space + 1]) || !IsHeadDigit(line[space + 2]) ||
      !IsHeadDigit(line[space + 3])) {
    return unexpected(NewError("invalid HTTP response header"));
  }
  return {};
}

}  // namespace zerran::transport::internet::headers::http
