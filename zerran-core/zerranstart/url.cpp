/*
 * Splits an absolute http or https URL into the pieces a GET needs, and turns a redirect's
 * Location into absolute text. ParseHTTPURL narrows views of its input in order: scheme, fragment,
 * authority, userinfo, host and port, then target. Escapes are checked once before the text is
 * divided, because Unescape does no bounds checks of its own. ResolveLocation builds on the
 * scheme, authority and target of a parsed URL; its result is plain text, unchecked until
 * ParseHTTPURL reads it.
 */
#include "zerran-core/zerranstart/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "zerran-core/zerranstart/errors.h"

namespace zerran::zerranstart {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ValidEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // A "%" needs two characters after it: "%4" has size 2, so 0 + 2 >= 2 refuses it before s[i +
    // 1] and s[i + 2] are read.
    if (i + 2 >= s.size()) return false;
    if (HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

// Only called on text whose escapes were checked.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // "%2F" gives 2 * 16 + 15 = 47, the code of "/".
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A request line carries no space and no byte outside printable ASCII; such bytes of the path
// travel escaped.
std::string EscapeTarget(std::string_view s) {
  // "%" is not in this list, so escapes already in the text pass through and "%20" does not turn
  // into "%2520". Control bytes are not handled here; ParseHTTPURL has refused them by then.
  static constexpr std::string_view kUnsafe = " \"<>\\^`{|}";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || kUnsafe.find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool ValidScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "host", "host:port", "[v6]" or "[v6]:port" into host and port; false when malformed.
bool SplitHostPort(std::string_view hostport, std::string_view& host, std::string_view& port) {
  port = {};
  if (hostport.starts_with('[')) {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    host = hostport.substr(1, close - 1);
    const auto rest = hostport.substr(close + 1);
    if (rest.empty()) return true;
    if (rest[0] != ':') return false;
    port = rest.substr(1);
    return true;
  }
  const auto colon = hostport.rfind(':');
  host = hostport.substr(0, colon);
  if (colon != std::string_view::npos) port = hostport.substr(colon + 1);
  // An IPv6 address without brackets fails here: "::1" splits at its last colon into host ":" and
  // port "1", and that host still holds a colon.
  return host.find(':') == std::string_view::npos;
}

bool ValidPort(std::string_view port) {
  if (port.empty()) return true;  // "host:" means the scheme's port
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit, so the end check refuses "80a"; the range check
  // refuses 0 and 70000.
  return ec == std::errc{} && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

}  // namespace

bool HasURLScheme(std::string_view text) {
  const auto sep = text.find("://");
  return sep != std::string_view::npos && ValidScheme(text.substr(0, sep));
}

Result<HTTPURL> ParseHTTPURL(std::string_view text) {
  const auto invalid = [&](std::string_view why) {
    return unexpected(NewError("invalid URL: ", text).Base(NewError(why)));
  };
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return invalid("control character in URL");
  }
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return unexpected(NewError("invalid scheme: "));
  const std::string_view scheme = text.substr(0, sep);
  if (!ValidScheme(scheme)) return invalid("bad scheme");
  HTTPURL url;
  url.scheme = Lower(scheme);
  if (url.scheme != "http" && url.scheme != "https") return unexpected(NewError("invalid scheme: ", scheme));

  std::string_view rest = text.substr(sep + 3);
  rest = rest.substr(0, rest.find('#'));
  // Must come before any Unescape call. The later cuts fall on delimiters, not inside an escape,
  // so each piece keeps its escapes whole.
  if (!ValidEscapes(rest)) return invalid("bad escape");
  const auto authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  // The last "@" divides, so "a@b@host" has userinfo "a@b" and host "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = Unescape(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view host;
  std::string_view port;
  if (!SplitHostPort(authority, host, port)) return invalid("bad host");
  if (host.empty() || host.find(' ') != std::string_view::npos) return invalid("no host");
  if (!ValidPort(port)) return invalid("bad port");

  url.host = Unescape(host);
  url.port = !port.empty() ? std::string(port) : url.TLS() ? "443" : "80";
  url.authority = std::string(authority);
  url.target = EscapeTarget(target);
  if (url.target.empty() || url.target[0] == '?') url.target.insert(0, "/");
  return url;
}

std::string ResolveLocation(const HTTPURL& base, std::string_view location) {
  if (HasURLScheme(location)) return std::string(location);
  if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
  const std::string origin = base.scheme + "://" + base.authority;
  if (location.starts_with('/')) return origin + std::string(location);
  // Relative to the folder of the current path.
  const std::string_view path = std::string_view(base.target).substr(0, base.target.find('?'));
  // With target "/a/b?x=/c" the path is "/a/b", so "d" resolves to "/a/d"; the query went first
  // because its slash would otherwise be the last one.
  return origin + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

}  // namespace zerran::zerranstart
