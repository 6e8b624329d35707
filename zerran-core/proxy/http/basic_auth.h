#pragma once
// Basic proxy credentials ("Proxy-Authorization: Basic base64(user:password)").
#include <optional>
#include <string>
#include <string_view>

namespace zerran::proxy::http {

struct Credentials {
  std::string username;
  std::string password;
};

// The pair the header value carries: it must start with "Basic " (case as written), the rest be
// standard base64 with padding, and the decoded text hold a colon (the first one splits).
std::optional<Credentials> ParseBasicAuth(std::string_view header_value);

// Standard base64 with padding; none when the text is not exactly that.
std::optional<std::string> DecodeStdBase64(std::string_view text);

}  // namespace zerran::proxy::http
