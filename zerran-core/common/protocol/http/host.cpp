/*
 * Turns the host text of a request into a TCP destination, and strips user information from a
 * request target. ParseHost splits the text, hands a non-empty port to ParsePort and otherwise
 * falls back to the caller's default. Neither function keeps state, and a failed parse comes back
 * as an error.
 */
#include "zerran-core/common/protocol/http/host.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "zerran-core/common/net/system.h"
#include "zerran-core/common/protocol/http/errors.h"

namespace zerran::common::protocol::http {
namespace {

// An unsigned 16-bit number whose base follows its prefix: 0x hexadecimal, 0o or a bare leading
// 0 octal, 0b binary, else decimal.
Result<net::Port> ParsePort(std::string_view text) {
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0') {
    switch (digits[1]) {
      case 'x': case 'X': base = 16; digits.remove_prefix(2); break;
      case 'o': case 'O': base = 8; digits.remove_prefix(2); break;
      case 'b': case 'B': base = 2; digits.remove_prefix(2); break;
      default: break;
    }
  }
  // A lone "0" stays decimal; "010" is read as octal, giving port 8, and "080" fails because 8 is
  // no octal digit.
  if (base == 10 && digits.size() > 1 && digits[0] == '0') {
    base = 8;
    digits.remove_prefix(1);
  }
  std::uint32_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
  // "65536" parses but exceeds 0xffff, so it is out of range; "80x" stops before the end and is
  // reported as invalid below.
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && ptr == end && value > 0xffff)) {
    return unexpected(NewError("port out of range: ", text));
  }
  if (digits.empty() || ec != std::errc() || ptr != end) return unexpected(NewError("invalid port: ", text));
  return static_cast<net::Port>(value);
}

}  // namespace

Result<net::Destination> ParseHost(std::string_view raw_host, net::Port default_port) {
  net::Port port = default_port;
  std::string_view host;
  auto split = net::SplitHostPort(raw_host);
  if (!split) {
    // Matches on the message text, so rewording "missing port" in the splitter would turn plain
    // hosts into errors.
    if (split.error().Message().find("missing port") == std::string::npos) return unexpected(std::move(split.error()));
    host = raw_host;
  } else {
    host = split->host;
    if (!split->port.empty()) {
      auto p = ParsePort(split->port);
      if (!p) return unexpected(std::move(p.error()));
      port = *p;
    }
  }
  return net::TCPDestination(net::ParseAddress(host), port);
}

std::string WithoutUserInfo(std::string_view url) {
  const auto scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto end = url.find_first_of("/?#", start);
  const auto authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  // The last '@' counts, so a password containing one is removed whole. The search stays within
  // the authority: "u:p@h/d@e" gives "h/d@e".
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

}  // namespace zerran::common::protocol::http
