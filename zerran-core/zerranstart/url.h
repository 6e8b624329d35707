#pragma once
// The parts of an http:// or https:// URL that a GET needs.
#include <string>
#include <string_view>

#include "zerran-core/common/errors/errors.h"

namespace zerran::zerranstart {

struct HTTPURL {
  std::string scheme;     // "http" or "https", lower-cased
  std::string host;       // for resolving and the certificate check: no brackets, escapes decoded
  std::string port;       // "80" or "443" when the URL names none
  std::string authority;  // host[:port] as written, for the Host header
  std::string target;     // path and query, at least "/", unsafe bytes escaped; no fragment
  std::string userinfo;   // "user:password" decoded, empty when the URL has none
  bool TLS() const { return scheme == "https"; }
};

// Whether the text starts with "<scheme>://" (letters, digits, "+", "-", "." after a letter).
bool HasURLScheme(std::string_view text);

// Fails with "invalid URL: " + text when the text is no URL (control bytes, a bad escape, no host,
// a bad port), and "invalid scheme: " + the scheme as written when it is neither http nor https.
Result<HTTPURL> ParseHTTPURL(std::string_view text);

// The URL that a redirect's Location names, as text, taken relative to the current URL.
std::string ResolveLocation(const HTTPURL& base, std::string_view location);

}  // namespace zerran::zerranstart
